/*
 * oxi_crypto_cipher.cpp
 *    The OpenSSL back end's ciphers: AES-128-CBC and SM4-CBC under the fixed IV, the cipher
 *    context operations, and the cipher descriptions (the DES ones through the legacy provider).
 */
#include <string.h>

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "security/oxi_crypto_internal.h"
#include "utils/oxi_dl.h"

using namespace oxicrypto;

namespace {

// One constant serves as the block size of AES and SM4, the length of their 128-bit keys and the
// length of the CBC IV; all three are 16 bytes.
constexpr CodUint32 kBlock = 16;

// The first 16 bytes of the key as they stand: a digest used as a key may hold zero bytes, and
// cutting it there would make another key than the peer's.
void keyBytes(const CodChar* key, unsigned char out[kBlock])
{
    // Exactly 16 bytes are read whatever the key's string length, so the caller must supply at
    // least that many readable bytes. Anything after them has no effect on the cipher.
    memcpy(out, key, kBlock);
}

// OpenSSL 3 keeps DES in its legacy provider, which nothing loads by default.
using ProviderLoadFn = void* (*)(void*, const char*);
using ProviderUnloadFn = int (*)(void*);

// Provider handles kept for the whole process, so that the load happens once and
// oxiCryptoUnloadProviders can give them back. A null handle means not loaded.
struct Providers {
    // Guards both handles; loading and unloading each hold it from start to end, so neither sees
    // the other half done.
    std::mutex lock;
    void* base = nullptr;  // the default provider, loaded first so that loading legacy keeps it
    void* legacy = nullptr;
};
Providers gProviders;

// Makes sure DES can be fetched, loading the providers on the first call that needs them. Returns
// false with the error already raised, so callers only pass the failure on.
bool legacyProviderReady()
{
    // Before version 3 the DES ciphers are built into libcrypto and the provider functions do not
    // exist, so there is nothing to load.
    if (gCbSet.cryptoVersion < OXI_CRYPTO_VERSION_3_0_0) {
        return true;
    }
    std::lock_guard<std::mutex> guard(gProviders.lock);
    // The legacy handle alone marks the work as done. It stays null after a failed load, so the
    // next call tries again.
    if (gProviders.legacy != nullptr) {
        return true;
    }
    // Looked up by name at the moment of use, because the symbol exists only from version 3 on.
    auto load = reinterpret_cast<ProviderLoadFn>(
        codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_CRYPTO].handle, "OSSL_PROVIDER_load"));
    if (load == nullptr) {
        raiseLacking("load legacy provider");
        return false;
    }
    // A retry after a failed legacy load finds this handle already set and does not load the
    // default provider a second time.
    if (gProviders.base == nullptr) {
        gProviders.base = load(nullptr, "default");
    }
    gProviders.legacy = load(nullptr, "legacy");
    if (gProviders.legacy == nullptr) {
        raiseLibError("load legacy provider");
        return false;
    }
    return true;
}

// The library's failure result (0) of the cipher-context calls, with the reason recorded.
CodInt32 notLoaded(const char* label)
{
    raiseNotLoaded(label);
    return 0;
}

// The argument is the address of a libcrypto getter, not a cipher, so it has to be called to
// obtain the description. A null entry gives a null cipher, and no error is raised here.
OXI_EVP_CIPHER cipherOf(CodPointer fn)
{
    return fn != nullptr ? reinterpret_cast<EVP_cipher_t>(fn)() : nullptr;
}

// The loaded flag is tested first because legacyProviderReady relies on the library's version and
// handle. An unloaded library gives a plain null, while a provider that fails to load also leaves
// an error raised.
OXI_EVP_CIPHER desCipher(CodPointer fn)
{
    if (!gCbSet.loaded) {
        return nullptr;
    }
    return legacyProviderReady() ? cipherOf(fn) : nullptr;
}

// SM4-CBC with PKCS#7 padding under the fixed IV, one whole buffer.
CodResult sm4Cbc(bool encrypt, const CodChar* key, const CodUint8* in, CodUint32 inSize, CodUint8* out,
                 CodUint32* outSize)
{
    const char* label = encrypt ? "sm4 cbc encrypt" : "sm4 cbc decrypt";
    if (!gCbSet.loaded) {
        return raiseNotLoaded(label);
    }
    // Checked apart from the loaded flag, since a libcrypto can load well and still be built
    // without SM4.
    if (gCbSet.EVP_sm4_cbc == nullptr) {
        return raiseLacking(label);
    }
    // The EVP calls take int lengths; this bound keeps the casts of inSize below from turning
    // negative.
    if (inSize > 0x7FFFFFF0) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", "input too large");
        return -1;
    }
    EVP_CIPHER_CTX* ctx = OXI_CRYPTO_FN(EVP_CIPHER_CTX_new)();
    if (ctx == nullptr) {
        return raiseLibError(label);
    }
    unsigned char k[kBlock];
    keyBytes(key, k);
    const void* cipher = OXI_CRYPTO_FN(EVP_sm4_cbc)();
    int len = 0;
    int last = 0;
    bool ok;
    if (encrypt) {
        // Padding is set after the init, which is what prepares the context. Update writes whole
        // blocks only and keeps the remainder for the final call: 20 bytes in give 16 here and 16
        // from the final, 32 in all. An input of 32 bytes gains a full padding block and becomes
        // 48, so out needs room for up to 16 bytes more than the input.
        ok = OXI_CRYPTO_FN(EVP_EncryptInit_ex)(ctx, cipher, nullptr, k, kFixedIv) == 1 &&
             OXI_CRYPTO_FN(EVP_CIPHER_CTX_set_padding)(ctx, 1) == 1 &&
             OXI_CRYPTO_FN(EVP_EncryptUpdate)(ctx, out, &len, in, static_cast<int>(inSize)) == 1;
    } else {
        // Update holds back the last block, since it may be padding: of 32 bytes in, 16 come out
        // here and the final call adds 0 to 15 more.
        ok = OXI_CRYPTO_FN(EVP_DecryptInit_ex)(ctx, cipher, nullptr, k, kFixedIv) == 1 &&
             OXI_CRYPTO_FN(EVP_CIPHER_CTX_set_padding)(ctx, 1) == 1 &&
             OXI_CRYPTO_FN(EVP_DecryptUpdate)(ctx, out, &len, in, static_cast<int>(inSize)) == 1;
    }
    // Only a failure of the steps above is raised here; the final wrappers raise their own. The
    // final call writes at out + len, right behind what update produced.
    if (!ok) {
        raiseLibError(label);
    } else {
        // A bad padding block is a failure, not a shorter text.
        ok = (encrypt ? oxiCryptoEvpEncryptFinalEx(ctx, out + len, &last)
                      : oxiCryptoEvpDecryptFinalEx(ctx, out + len, &last)) == 0;
    }
    // Success and failure both pass through here, so the context is freed and the key copy wiped
    // before the result is returned. On failure outSize is left untouched.
    OXI_CRYPTO_FN(EVP_CIPHER_CTX_free)(ctx);
    explicit_bzero(k, sizeof(k));
    if (!ok) {
        return -1;
    }
    *outSize = static_cast<CodUint32>(len + last);
    return 0;
}

}  // namespace

// Releases what legacyProviderReady loaded and clears the handles, so that a later DES request
// loads them afresh. The unload function is found through the library handle, so this has to run
// while libcrypto is still open.
void oxiCryptoUnloadProviders()
{
    std::lock_guard<std::mutex> guard(gProviders.lock);
    // Without an open library there is no function to call, and the loop below merely forgets the
    // handles.
    auto unload = reinterpret_cast<ProviderUnloadFn>(
        gExtLibDef[EXT_LIB_CRYPTO].handle != nullptr
            ? codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_CRYPTO].handle, "OSSL_PROVIDER_unload")
            : nullptr);
    // Legacy goes first, the reverse of the load order.
    for (void** provider : {&gProviders.legacy, &gProviders.base}) {
        if (*provider != nullptr && unload != nullptr) {
            unload(*provider);
        }
        *provider = nullptr;
    }
}

// Adds no padding block: the size is rounded up to a multiple of 16, so 20 bytes give 32, 16 give
// 16 and 0 give 0. The caller's out must hold the rounded size. The true length is not stored,
// which is why oxiCryptoAesDecrypt looks for a zero byte.
CodResult oxiCryptoAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                              CodUint32* outSize)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("aes encrypt");
    }
    // Keeps the rounding at the end from wrapping: a rawSize of 0xFFFFFFF8 plus 15 would overflow
    // to 7 and report a size of 0.
    if (rawSize > 0xFFFFFFFF - kBlock) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", "input too large");
        return -1;
    }
    unsigned char k[kBlock];
    keyBytes(key, k);
    OpaqueRecord aesKey;
    // The length is in bits, and success is 0 here, unlike the 1 of the EVP calls. The key is
    // expanded into aesKey, so the raw copy can be wiped at once.
    int rc = OXI_CRYPTO_FN(AES_set_encrypt_key)(k, 128, &aesKey);
    explicit_bzero(k, sizeof(k));
    if (rc != 0) {
        return raiseLibError("aes encrypt");
    }
    // AES_cbc_encrypt overwrites the IV it is given with the last cipher block, so it must work on
    // a copy for kFixedIv to stay the same for the next call.
    unsigned char iv[kBlock];
    memcpy(iv, kFixedIv, kBlock);
    // A partial last block is enciphered as if filled with zero bytes.
    OXI_CRYPTO_FN(AES_cbc_encrypt)(raw, out, rawSize, &aesKey, iv, kAesEncrypt);
    explicit_bzero(&aesKey, sizeof(aesKey));
    *outSize = (rawSize + kBlock - 1) / kBlock * kBlock;
    return 0;
}

// Undoes oxiCryptoAesEncrypt and takes the first zero byte as the end of the text, searching no
// further than encSize. A 20-byte text comes back as 32 bytes with outSize 20; a text that fills
// its blocks has no zero byte and keeps the full size. Data holding a zero byte is reported only
// up to it.
CodResult oxiCryptoAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                              CodUint32* outSize)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("aes decrypt");
    }
    // A partial block would make libcrypto read past the input.
    if (encSize % kBlock != 0) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", "invalid cipher size");
        return -1;
    }
    unsigned char k[kBlock];
    keyBytes(key, k);
    OpaqueRecord aesKey;
    // Decryption needs its own key schedule; one made by AES_set_encrypt_key would not work with
    // kAesDecrypt.
    int rc = OXI_CRYPTO_FN(AES_set_decrypt_key)(k, 128, &aesKey);
    explicit_bzero(k, sizeof(k));
    if (rc != 0) {
        return raiseLibError("aes decrypt");
    }
    unsigned char iv[kBlock];
    memcpy(iv, kFixedIv, kBlock);
    OXI_CRYPTO_FN(AES_cbc_encrypt)(enc, out, encSize, &aesKey, iv, kAesDecrypt);
    explicit_bzero(&aesKey, sizeof(aesKey));
    *outSize = static_cast<CodUint32>(strnlen(reinterpret_cast<const char*>(out), encSize));
    return 0;
}

CodResult oxiCryptoSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                 CodUint32* outSize)
{
    return sm4Cbc(true, key, raw, rawSize, out, outSize);
}

// When this fails, out may already hold deciphered blocks, so its content counts only after a
// return of 0.
CodResult oxiCryptoSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                 CodUint32* outSize)
{
    return sm4Cbc(false, key, enc, encSize, out, outSize);
}

// The caller owns the context and gives it back through oxiCryptoEvpCipherCtxFree. Null may also
// come from libcrypto itself, in which case no error is raised here.
OXI_EVP_CIPHER_CTX oxiCryptoEvpCipherCtxNew(void)
{
    if (!gCbSet.loaded) {
        raiseNotLoaded("new evp ctx");
        return nullptr;
    }
    return OXI_CRYPTO_FN(EVP_CIPHER_CTX_new)();
}

void oxiCryptoEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx)
{
    if (gCbSet.loaded) {
        OXI_CRYPTO_FN(EVP_CIPHER_CTX_free)(ctx);
    }
}

CodResult oxiCryptoEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("reset evp");
    }
    // Libraries flagged as lacking the reset call offer cleanup for the same purpose; both answer
    // 1 on success.
    int r = (gCbSet.supportFlag & OXI_CRYPTO_LACK_CIPHER_CTX_RESET) ? OXI_CRYPTO_FN(EVP_CIPHER_CTX_cleanup)(ctx)
                                                                     : OXI_CRYPTO_FN(EVP_CIPHER_CTX_reset)(ctx);
    return r == 1 ? 0 : raiseLibError("reset evp");
}

// Hands back libcrypto's own result, so 1 is success and 0 failure, the opposite of the CodResult
// functions. The same holds for the other init, padding and update wrappers, and a failure inside
// libcrypto is not raised by them.
CodInt32 oxiCryptoEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                   const CodUint8* key, const CodUint8* iv)
{
    if (!gCbSet.loaded) {
        return notLoaded("evp encrypt init");
    }
    return OXI_CRYPTO_FN(EVP_EncryptInit_ex)(ctx, cipher, engine, key, iv);
}

CodInt32 oxiCryptoEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                   const CodUint8* key, const CodUint8* iv)
{
    if (!gCbSet.loaded) {
        return notLoaded("evp decrypt init");
    }
    return OXI_CRYPTO_FN(EVP_DecryptInit_ex)(ctx, cipher, engine, key, iv);
}

// With pad 0 the final call adds and removes nothing, and the total input must then be a multiple
// of the block size.
CodInt32 oxiCryptoEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad)
{
    if (!gCbSet.loaded) {
        return notLoaded("evp set padding");
    }
    return OXI_CRYPTO_FN(EVP_CIPHER_CTX_set_padding)(ctx, pad);
}

// outLen receives the bytes written by this call alone, so the caller moves out forward by it. It
// can be 0: 5 bytes given to a fresh CBC context are only buffered.
CodInt32 oxiCryptoEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                   CodInt32 inLen)
{
    if (!gCbSet.loaded) {
        return notLoaded("evp encrypt update");
    }
    return OXI_CRYPTO_FN(EVP_EncryptUpdate)(ctx, out, outLen, in, inLen);
}

CodInt32 oxiCryptoEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                   CodInt32 inLen)
{
    if (!gCbSet.loaded) {
        return notLoaded("evp decrypt update");
    }
    return OXI_CRYPTO_FN(EVP_DecryptUpdate)(ctx, out, outLen, in, inLen);
}

// Unlike the update wrappers this returns 0 for success and raises the library's error itself;
// sm4Cbc depends on both.
CodResult oxiCryptoEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("exec evp final");
    }
    if (OXI_CRYPTO_FN(EVP_EncryptFinal_ex)(ctx, out, outLen) != 1) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", oxiCryptoErrMessage());
        return -1;
    }
    return 0;
}

// With padding on, this is where a wrong key or damaged data usually shows, as a malformed last
// block. Input that is not a whole number of blocks fails here too.
CodResult oxiCryptoEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("evp decrypt final");
    }
    if (OXI_CRYPTO_FN(EVP_DecryptFinal_ex)(ctx, out, outLen) != 1) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", oxiCryptoErrMessage());
        return -1;
    }
    return 0;
}

// The AES and SM4 getters need no provider step and go straight to the function table; a null
// result means the entry is not there.
OXI_EVP_CIPHER oxiCryptoEvpAes128Ctr(void)
{
    return cipherOf(gCbSet.EVP_aes_128_ctr);
}

OXI_EVP_CIPHER oxiCryptoEvpAes128Cbc(void)
{
    return cipherOf(gCbSet.EVP_aes_128_cbc);
}

OXI_EVP_CIPHER oxiCryptoEvpAes192Ctr(void)
{
    return cipherOf(gCbSet.EVP_aes_192_ctr);
}

OXI_EVP_CIPHER oxiCryptoEvpAes256Ctr(void)
{
    return cipherOf(gCbSet.EVP_aes_256_ctr);
}

OXI_EVP_CIPHER oxiCryptoEvpSm4Ctr(void)
{
    return cipherOf(gCbSet.EVP_sm4_ctr);
}

OXI_EVP_CIPHER oxiCryptoEvpSm4Cbc(void)
{
    return cipherOf(gCbSet.EVP_sm4_cbc);
}

// The DES getters may load the legacy provider on first use, so they can take a lock and raise an
// error, which the AES and SM4 ones do not.
OXI_EVP_CIPHER oxiCryptoEvpDesCbc(void)
{
    return desCipher(gCbSet.EVP_des_cbc);
}

OXI_EVP_CIPHER oxiCryptoEvpDesEde3Cbc(void)
{
    return desCipher(gCbSet.EVP_des_ede3_cbc);
}

// The two-key form of triple DES, with a 16-byte key where EDE3 takes 24.
OXI_EVP_CIPHER oxiCryptoEvpDesEdeCbc(void)
{
    return desCipher(gCbSet.EVP_des_ede_cbc);
}
