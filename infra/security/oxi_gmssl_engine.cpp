/*
 * oxi_gmssl_engine.cpp
 *    The security engine's operations on GmSSL: digests, HMAC-SM3, AES and SM4, the EVP-style
 *    cipher contexts, SM2 keys, signatures and encryption, the USB-key signature check.
 *
 * GmSSL's records are opaque here (oxi_gmssl_internal.h gives room for them); only the SM2 key
 * and point, which the operations build themselves, have a layout.
 */

#include <cstring>
#include <initializer_list>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_gmssl_internal.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"

namespace {

// Runs digests, keyed hashes, block ciphers and SM2 through function pointers held in gGmCbSet,
// which must be loaded before a slot is called. The exported functions check that flag themselves
// or through a helper, then hand over to shared helpers that work on stack records. Cipher
// contexts and streaming HMAC records come from codSysAlloc and go new, init, update, final, free.
// Failures raise an error and mostly give -1, but the EVP init and update calls and the MD5 calls
// answer 1 for success and 0 for failure.
constexpr CodUint32 kBlock = 16;
// The output size of SHA-256, SM3 and HMAC-SM3 alike; as hex text it is 64 characters.
constexpr size_t kDigest = 32;
// An SM2 public key as text is x then y, 32 bytes each, so 64 bytes or 128 digits with no format
// prefix.
constexpr size_t kPubKeyHex = 128;
constexpr size_t kPrivKeyHex = 64;
// A DER signature holds two integers of at most 33 content bytes, so 2 + 2 * (2 + 33) = 72 bytes
// at the longest, and 128 leaves room.
constexpr size_t kSm2SigMax = 128;
constexpr size_t kUkeyHex = 264;

// The system's fixed IV, shared with the other back ends so that each deciphers the others' data.
constexpr unsigned char kFixedIv[17] = "7777777777777777";

// EVP_DECRYPT equals the value in a zeroed context, so the mode alone cannot tell whether init has
// run; evpUpdate tests the cipher pointer for that.
enum EvpDirection : CodUint32 { EVP_DECRYPT = 0, EVP_ENCRYPT = 1 };

// keyLen counts bytes and is what evpInit copies out of the caller's key. Rows with length 0
// belong to types that evpUpdate has no case for.
struct EvpCtrInfo {
    CodUint8 encryType;
    CodUint32 keyLen;
};

// Rows by cipher type; the cipher slots hand out the address of their row.
constexpr EvpCtrInfo gEvpCtrName[17] = {
    {0, 0}, {1, 16}, {2, 24}, {3, 32}, {4, 16}, {5, 0}, {6, 0}, {7, 0}, {8, 16},
    {9, 16}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}};

// State of one cipher stream between init and the updates. The key is kept raw and its schedule is
// rebuilt at each update. All zero is the fresh state, in which the null cipher makes evpUpdate
// refuse to run. The CTR ciphers use iv as their running counter, so it changes as data passes.
struct OxiGmeEvpCipherCtx {
    CodUint32 encryptMode;
    CodUint8 paddingMode;
    const EvpCtrInfo* cipher;
    CodUint8 iv[32];
    CodUint8 key[256];
};

// The slots are untyped pointers, so the function type named at the call is the only description
// of the signature. The compiler cannot notice a type that does not fit the slot.
template <typename Fn>
Fn gm(CodPointer slot)
{
    return reinterpret_cast<Fn>(slot);
}
// Calls through this need gGmCbSet.loaded to have been checked earlier on the same path.
#define GM(field, type) gm<type>(gGmCbSet.field)

// Raises the error and gives -1. Functions that report failure as 0 must drop this value and
// return their own, as evpUpdate does.
CodResult notLoaded(const char* label)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, "security lib not loaded");
    return -1;
}

CodResult opFailed(const char* label, const char* detail)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, detail);
    return -1;
}

// Same contract as opFailed but under the data encryption error code, so swapping one for the
// other changes the code a caller sees.
CodResult encryptionFailed(const char* detail)
{
    COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", detail);
    return -1;
}

// The first 16 bytes of the key as they stand: a digest used as a key may hold zero bytes, and
// cutting it there would make another key than the peer's.
void keyBytes(const CodChar* key, unsigned char out[kBlock])
{
    memcpy(out, key, kBlock);
}

// One GmSSL digest (init, update, finish) over up to two pieces.
struct Digest {
    CodPointer init;
    CodPointer update;
    CodPointer finish;
};

// Only copies slot pointers and calls none, so it may be evaluated before hexDigest has checked
// that the library is loaded.
Digest sha256()
{
    return {gGmCbSet.SHA256_Init, gGmCbSet.SHA256_Update, gGmCbSet.SHA256_Final};
}
Digest sm3()
{
    return {gGmCbSet.SM3_Init, gGmCbSet.SM3_Update, gGmCbSet.SM3_Finish};
}

// Hashes a followed by b as one message, with no separator or length between them. When bLen is 0
// the second piece is never touched and b may be null. The caller must have checked that the
// library is loaded, and out must have room for the whole digest of the chosen algorithm.
void digestOf(const Digest& d, const void* a, size_t aLen, const void* b, size_t bLen, CodUint8* out)
{
    OxiGmDigestCtx ctx;
    gm<OxiGmHashInitFn>(d.init)(&ctx);
    gm<OxiGmHashUpdateFn>(d.update)(&ctx, static_cast<const uint8_t*>(a), aLen);
    if (bLen > 0) {
        gm<OxiGmHashUpdateFn>(d.update)(&ctx, static_cast<const uint8_t*>(b), bLen);
    }
    gm<OxiGmHashFinishFn>(d.finish)(&ctx, out);
}

// Serves 32-byte digests only, since md and the hex conversion both use kDigest; SHA-1 therefore
// calls digestOf directly. The caller's buffer receives 64 hex digits.
CodResult hexDigest(const char* label, const Digest& d, const void* a, size_t aLen, const void* b, size_t bLen,
                    CodChar* out)
{
    if (!gGmCbSet.loaded) {
        return notLoaded(label);
    }
    CodUint8 md[kDigest];
    digestOf(d, a, aLen, b, bLen, md);
    oxiConvertHex(md, out, kDigest);
    return 0;
}

CodResult randomBytes(CodUint8* buf, size_t count)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("generate random");
    }
    if (GM(RAND_bytes, OxiGmRandBytesFn)(buf, count) != 1) {
        return opFailed("generate random", "gmssl interface error");
    }
    return 0;
}

// bytes may be at most 16, the size of buf; the callers pass 8, 10 and 16. The text has two digits
// per byte, so 10 bytes give 20 characters.
CodResult randomHex(CodChar* out, size_t bytes)
{
    CodUint8 buf[16];
    if (randomBytes(buf, bytes) != 0) {
        return -1;
    }
    oxiConvertHex(buf, out, static_cast<CodUint32>(bytes));
    return 0;
}

// The salt is 10 random bytes written as 20 hex digits, and it is those 20 characters, not the raw
// bytes, that are hashed after the text. Passing the stored salt text to the matching BySalt
// function therefore gives the same digest again.
CodResult saltedDigest(const char* label, const Digest& d, const CodText* text, CodChar* digest, CodChar* salt)
{
    if (randomHex(salt, 10) != 0) {
        return -1;
    }
    return hexDigest(label, d, text->str, text->len, salt, 20, digest);
}

// AES-128-CBC under the fixed IV over whole blocks; a partial last block is zero-filled here
// rather than read past the caller's input.
CodResult aesCbc(bool encrypt, const CodUint8* key, const CodUint8* iv, const CodUint8* in, CodUint32 inSize,
                 CodUint8* out, CodUint32* outSize)
{
    OxiGmKeySchedule schedule;
    // CBC decryption runs the cipher backwards and needs the decryption schedule, so the key setup
    // and the block routine must be chosen by the same flag.
    auto setKey = encrypt ? GM(AES_set_encrypt_key, OxiGmAesSetKeyFn) : GM(AES_set_decrypt_key, OxiGmAesSetKeyFn);
    if (setKey(&schedule, key, kBlock) != 1) {
        return opFailed(encrypt ? "aes encrypt" : "aes decrypt", "gmssl interface error");
    }
    auto cbc = encrypt ? GM(AES_cbc_encrypt, OxiGmCbcBlocksFn) : GM(AES_cbc_decrypt, OxiGmCbcBlocksFn);
    // The routine counts in blocks, not bytes. For 20 bytes, whole is 1 and rest is 4, so one
    // block goes straight through and the other 4 bytes go through the zero-filled block, giving
    // 32 bytes of output.
    CodUint32 whole = inSize / kBlock;
    CodUint8 chain[kBlock];
    // Chaining runs on a local copy, so the caller's IV stays as it was and the next call starts
    // from it again.
    memcpy(chain, iv, kBlock);
    if (whole > 0) {
        cbc(&schedule, chain, in, whole, out);
        // The next block chains on the last ciphertext block.
        memcpy(chain, encrypt ? out + (whole - 1) * kBlock : in + (whole - 1) * kBlock, kBlock);
    }
    // Only encryption gets here with a remainder, because both decrypting callers turn away sizes
    // that are not a multiple of 16.
    CodUint32 rest = inSize % kBlock;
    if (rest > 0) {
        CodUint8 last[kBlock] = {};
        memcpy(last, in + whole * kBlock, rest);
        cbc(&schedule, chain, last, 1, out + whole * kBlock);
    }
    // The zero fill leaves no record of the true length. Encryption reports the rounded-up size,
    // while decryption reports the bytes before the first zero byte, or all of them if there is
    // none. The result is thus a text length: 20 characters encrypt to 32 bytes and come back as
    // 20.
    CodUint32 written = (whole + (rest > 0 ? 1 : 0)) * kBlock;
    *outSize = encrypt ? written : static_cast<CodUint32>(strnlen(reinterpret_cast<const char*>(out), written));
    return 0;
}

// SM4-CBC with GmSSL's padding under the fixed IV: init, one update, finish.
CodResult sm4Cbc(bool encrypt, const CodChar* key, const CodUint8* in, CodUint32 inSize, CodUint8* out,
                 CodUint32* outSize)
{
    const char* label = encrypt ? "sm4 cbc encrypt" : "sm4 cbc decrypt";
    if (!gGmCbSet.loaded) {
        return notLoaded(label);
    }
    // The schedule is built from the first 16 bytes of key as they stand; a hex key text is not
    // decoded here.
    unsigned char k[kBlock];
    keyBytes(key, k);
    OxiGmSm4CbcCtx ctx;
    // len is what the update wrote and last what the finish adds, so the finish must write at out
    // + len. On encryption the padding always adds 1 to 16 bytes: 20 bytes become 32, and 16
    // become 32 as well. The output buffer needs that room.
    size_t len = 0;
    size_t last = 0;
    bool ok;
    if (encrypt) {
        ok = GM(SM4_cbc_encrypt_init, OxiGmSm4CbcInitFn)(&ctx, k, kFixedIv) == 1 &&
             GM(SM4_cbc_encrypt_update, OxiGmSm4CbcUpdateFn)(&ctx, in, inSize, out, &len) == 1 &&
             GM(SM4_cbc_encrypt_finish, OxiGmSm4CbcFinishFn)(&ctx, out + len, &last) == 1;
    } else {
        ok = GM(SM4_cbc_decrypt_init, OxiGmSm4CbcInitFn)(&ctx, k, kFixedIv) == 1 &&
             GM(SM4_cbc_decrypt_update, OxiGmSm4CbcUpdateFn)(&ctx, in, inSize, out, &len) == 1 &&
             GM(SM4_cbc_decrypt_finish, OxiGmSm4CbcFinishFn)(&ctx, out + len, &last) == 1;
    }
    // The context holds key material, so it is cleared before the result is looked at and the
    // failure path clears it too.
    memset(&ctx, 0, sizeof(ctx));
    if (!ok) {
        return opFailed(label, "gmssl interface error");
    }
    *outSize = static_cast<CodUint32>(len + last);
    return 0;
}

OxiGmeEvpCipherCtx* evpCtx(OXI_EVP_CIPHER_CTX ctx)
{
    return static_cast<OxiGmeEvpCipherCtx*>(ctx);
}

// Stores the direction, cipher, key and IV without calling GmSSL; the key is first put to use in
// evpUpdate. It answers 1 or 0 rather than a CodResult.
CodInt32 evpInit(CodUint32 direction, OXI_EVP_CIPHER_CTX handle, OXI_EVP_CIPHER cipher, const CodUint8* key,
                 const CodUint8* iv)
{
    const char* label = direction == EVP_ENCRYPT ? "evp encrypt init" : "evp decrypt init";
    OxiGmeEvpCipherCtx* ctx = evpCtx(handle);
    auto* info = static_cast<const EvpCtrInfo*>(cipher);
    // cipherRow gives null while the library is not loaded, and the DES getters give null
    // throughout, so an unavailable cipher is stopped here.
    if (ctx == nullptr || info == nullptr || key == nullptr) {
        opFailed(label, "invalid cipher context");
        return 0;
    }
    ctx->encryptMode = direction;
    ctx->cipher = info;
    // Copies exactly the row's key length, for example 32 bytes for type 3, so the caller's key
    // must be at least that long.
    memcpy(ctx->key, key, info->keyLen);
    // The IV is a 16-byte block, binary like the OpenSSL back end's, not a text cut at a zero byte.
    if (iv != nullptr) {
        memcpy(ctx->iv, iv, kBlock);
    }
    // A null IV leaves the context's current one in place: zeros after new or reset, or the
    // advanced counter after CTR updates.
    return 1;
}

// The update routine of a context's cipher; 0 when it has none or GmSSL refuses.
CodInt32 evpUpdate(CodUint32 direction, OXI_EVP_CIPHER_CTX handle, CodUint8* out, CodInt32* outLen,
                   const CodUint8* in, CodInt32 inLen)
{
    const char* label = direction == EVP_ENCRYPT ? "evp encrypt update" : "evp decrypt update";
    if (!gGmCbSet.loaded) {
        notLoaded(label);
        return 0;
    }
    OxiGmeEvpCipherCtx* ctx = evpCtx(handle);
    // A context set up for one direction is refused in the other, since the schedule and routine
    // chosen below depend on it.
    if (ctx == nullptr || ctx->cipher == nullptr || inLen < 0 || ctx->encryptMode != direction) {
        opFailed(label, "no cipher routine");
        return 0;
    }
    size_t n = static_cast<size_t>(inLen);
    // Big enough for either an AES or an SM4 schedule; it is rebuilt from the context's key on
    // each call.
    OxiGmKeySchedule schedule;
    switch (ctx->cipher->encryType) {
        // CTR mode XORs the data with an encrypted counter, so decryption is the same operation
        // and both directions use the encryption schedule. The output is exactly as long as the
        // input, with no padding.
        case 1:
        case 2:
        case 3:
            if (GM(AES_set_encrypt_key, OxiGmAesSetKeyFn)(&schedule, ctx->key, ctx->cipher->keyLen) != 1) {
                opFailed(label, "gmssl interface error");
                return 0;
            }
            // The counter lives in the context so that pieces continue one stream.
            GM(AES_ctr_encrypt, OxiGmCtrFn)(&schedule, ctx->iv, in, n, out);
            *outLen = inLen;
            return 1;
        // SM4 has only 16-byte keys, so its key setup takes no length and has no result to check
        // here.
        case 4:
            GM(SM4_set_encrypt_key, OxiGmSm4SetKeyFn)(&schedule, ctx->key);
            GM(SM4_ctr_encrypt, OxiGmCtrFn)(&schedule, ctx->iv, in, n, out);
            *outLen = inLen;
            return 1;
        // Padding is added or removed within this one call, so an update must carry a complete
        // message; pieces would each be padded on their own.
        case 8: {
            size_t count = 0;
            int rc;
            if (direction == EVP_ENCRYPT) {
                GM(SM4_set_encrypt_key, OxiGmSm4SetKeyFn)(&schedule, ctx->key);
                rc = GM(SM4_cbc_padding_encrypt, OxiGmSm4CbcPaddingFn)(&schedule, ctx->iv, in, n, out, &count);
            } else {
                GM(SM4_set_decrypt_key, OxiGmSm4SetKeyFn)(&schedule, ctx->key);
                rc = GM(SM4_cbc_padding_decrypt, OxiGmSm4CbcPaddingFn)(&schedule, ctx->iv, in, n, out, &count);
            }
            // outLen is a signed 32-bit value, so a larger count could not be reported.
            if (rc != 1 || count > 0x7fffffff) {
                opFailed(label, "gmssl interface error");
                return 0;
            }
            *outLen = static_cast<CodInt32>(count);
            return 1;
        }
        // aesCbc starts from the context's IV each time and does not advance it, so here too one
        // update is one whole message. Encryption rounds up to full blocks with zeros, and
        // decryption reports the length up to the first zero byte.
        case 9: {
            if (direction == EVP_DECRYPT && n % kBlock != 0) {
                encryptionFailed("invalid cipher size");
                return 0;
            }
            CodUint32 size = 0;
            if (aesCbc(direction == EVP_ENCRYPT, ctx->key, ctx->iv, in, static_cast<CodUint32>(n), out, &size) != 0) {
                return 0;
            }
            *outLen = static_cast<CodInt32>(size);
            return 1;
        }
        default:
            opFailed(label, "no cipher routine");
            return 0;
    }
}

// The type doubles as the row index and must stay below 17. The row is static, so callers never
// free the handle.
OXI_EVP_CIPHER cipherRow(CodUint8 type)
{
    return gGmCbSet.loaded ? &gEvpCtrName[type] : nullptr;
}

// Gives 0 because the MD5 calls answer 1 for success.
CodInt32 md5Failed()
{
    COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
    return 0;
}

// A key text of exactly chars hexadecimal digits: any other character would decode to some other
// key and sign or verify under it without a word.
bool hexKey(const CodText* text, size_t chars, CodUint8* out)
{
    if (text == nullptr || text->str == nullptr || text->len != chars || !oxiIsHexText(text->str, chars)) {
        return false;
    }
    // Two digits make one byte, so out needs chars / 2 bytes: 64 for a public key, 32 for a
    // private one.
    oxiConvertBin(text->str, out, static_cast<CodUint32>(chars));
    return true;
}

// The 32-byte big-endian value right-aligned in a 64-byte USB-key field.
void z256FromField(OxiGmZ256 out, const CodUint8 field[64])
{
    GM(sm2_z256_from_bytes, OxiGmZ256FromBytesFn)(out, field + 32);
}

}  // namespace

// The output needs rawSize rounded up to a multiple of 16. The key must have 16 readable bytes, of
// which a terminating NUL is not part.
CodResult oxiGmsslAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                             CodUint32* outSize)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("aes encrypt");
    }
    // Keeps the rounded-up size within 32 bits. The largest size let through, 0xFFFFFFEF, rounds
    // to 0xFFFFFFF0, whereas 0xFFFFFFF1 would round to 2^32 and wrap to 0.
    if (rawSize > 0xFFFFFFFF - kBlock) {
        return encryptionFailed("input too large");
    }
    unsigned char k[kBlock];
    keyBytes(key, k);
    return aesCbc(true, k, kFixedIv, raw, rawSize, out, outSize);
}

// Undoes oxiGmsslAesEncrypt. out needs encSize bytes, since whole blocks are written even when the
// reported text is shorter. Empty input passes and reports a size of 0.
CodResult oxiGmsslAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                             CodUint32* outSize)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("aes decrypt");
    }
    if (encSize % kBlock != 0) {
        return encryptionFailed("invalid cipher size");
    }
    unsigned char k[kBlock];
    keyBytes(key, k);
    return aesCbc(false, k, kFixedIv, enc, encSize, out, outSize);
}

// Makes 16 hex characters from 8 random bytes. The AES functions take those 16 characters
// themselves as the key, without decoding them.
CodResult oxiGmsslAesGenKey(CodChar* key)
{
    return randomHex(key, 8);
}

// Recomputes a salted digest from a known salt: the text comes first, then the salt, so the order
// must match saltedDigest.
CodResult oxiGmsslSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest("sha256 digest", sha256(), plain->str, plain->len, salt->str, salt->len, out);
}

CodResult oxiGmsslSha256Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return saltedDigest("sha256 digest", sha256(), text, digest, salt);
}

// For NUL-terminated strings; a zero byte ends the hashed part. Equal bytes give the same digest
// as the CodText form.
CodResult oxiGmsslSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest("sha256 digest", sha256(), plain, strlen(plain), salt, strlen(salt), out);
}

// Writes the 32 raw digest bytes, not hex text, and adds no salt.
CodResult oxiGmsslSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("gen sha256");
    }
    digestOf(sha256(), data, len, nullptr, 0, out);
    *outLen = kDigest;
    return 0;
}

CodResult oxiGmsslSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest("sm3 digest", sm3(), plain->str, plain->len, salt->str, salt->len, out);
}

CodResult oxiGmsslSm3Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return saltedDigest("sm3 digest", sm3(), text, digest, salt);
}

CodResult oxiGmsslSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest("sm3 digest", sm3(), plain, strlen(plain), salt, strlen(salt), out);
}

// Writes the 20 raw bytes of a SHA-1 digest, with no length reported back.
CodResult oxiGmsslSha1(const CodUint8* data, CodSize len, CodUint8* out)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("sha1 digest");
    }
    digestOf({gGmCbSet.sha1_init, gGmCbSet.sha1_update, gGmCbSet.sha1_finish}, data, len, nullptr, 0, out);
    return 0;
}

const CodChar* oxiGmsslErrMessage(void)
{
    // GmSSL keeps no error text; callers print this one.
    return "gmssl interface error";
}

// The memory is zeroed so that an update before any init finds no cipher and fails cleanly.
// Ownership passes to the caller, who gives it back through oxiGmsslEvpCipherCtxFree.
OXI_EVP_CIPHER_CTX oxiGmsslEvpCipherCtxNew(void)
{
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(OxiGmeEvpCipherCtx), &p) != 0) {
        return nullptr;
    }
    memset(p, 0, sizeof(OxiGmeEvpCipherCtx));
    return p;
}

void oxiGmsslEvpCipherCtxFree(OXI_EVP_CIPHER_CTX ctx)
{
    if (ctx != nullptr) {
        // The context contains the raw key, so it is wiped before the memory goes back.
        memset(ctx, 0, sizeof(OxiGmeEvpCipherCtx));
        codSysFree(ctx);
    }
}

// Keeps the allocation but clears key, IV and cipher, so the context needs a new init before its
// next update.
CodResult oxiGmsslEvpCipherCtxReset(OXI_EVP_CIPHER_CTX ctx)
{
    if (ctx == nullptr) {
        return opFailed("reset evp", "invalid cipher context");
    }
    memset(ctx, 0, sizeof(OxiGmeEvpCipherCtx));
    return 0;
}

// The engine argument is accepted for the common signature and ignored.
CodInt32 oxiGmsslEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE, const CodUint8* key,
                                  const CodUint8* iv)
{
    return evpInit(EVP_ENCRYPT, ctx, cipher, key, iv);
}

CodInt32 oxiGmsslEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE, const CodUint8* key,
                                  const CodUint8* iv)
{
    return evpInit(EVP_DECRYPT, ctx, cipher, key, iv);
}

CodInt32 oxiGmsslEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX ctx, CodInt32 pad)
{
    if (ctx == nullptr) {
        opFailed("set evp padding", "invalid cipher context");
        return 0;
    }
    evpCtx(ctx)->paddingMode = static_cast<CodUint8>(pad);
    return 1;
}

// CTR ciphers need inLen bytes of output room. SM4-CBC needs the next multiple of 16 strictly
// above inLen, and AES-CBC needs inLen rounded up to 16. So 32 bytes become 32, 48 and 32.
CodInt32 oxiGmsslEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                  CodInt32 inLen)
{
    return evpUpdate(EVP_ENCRYPT, ctx, out, outLen, in, inLen);
}

CodInt32 oxiGmsslEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                  CodInt32 inLen)
{
    return evpUpdate(EVP_DECRYPT, ctx, out, outLen, in, inLen);
}

// Every update writes all of its output.
CodResult oxiGmsslEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX, CodUint8*, CodInt32* outLen)
{
    *outLen = 0;
    // Here 0 means success, as for other CodResult functions, while init and update answer 1.
    return 0;
}

CodResult oxiGmsslEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX, CodUint8*, CodInt32* outLen)
{
    *outLen = 0;
    return 0;
}

OXI_EVP_CIPHER oxiGmsslEvpAes128Ctr(void)
{
    return cipherRow(1);
}
OXI_EVP_CIPHER oxiGmsslEvpAes192Ctr(void)
{
    return cipherRow(2);
}
OXI_EVP_CIPHER oxiGmsslEvpAes256Ctr(void)
{
    return cipherRow(3);
}
OXI_EVP_CIPHER oxiGmsslEvpSm4Ctr(void)
{
    return cipherRow(4);
}
OXI_EVP_CIPHER oxiGmsslEvpSm4Cbc(void)
{
    return cipherRow(8);
}
OXI_EVP_CIPHER oxiGmsslEvpAes128Cbc(void)
{
    return cipherRow(9);
}
// The DES family has no routine in evpUpdate, so these getters give null and evpInit then refuses
// the handle.
OXI_EVP_CIPHER oxiGmsslEvpDesCbc(void)
{
    return nullptr;
}
OXI_EVP_CIPHER oxiGmsslEvpDesEde3Cbc(void)
{
    return nullptr;
}
OXI_EVP_CIPHER oxiGmsslEvpDesEdeCbc(void)
{
    return nullptr;
}

// The result is a length, so failure is -1 and callers must test for a negative value.
CodInt32 oxiGmsslEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("encode base64");
    }
    return GM(BASE64_encode, OxiGmBase64Fn)(t, f, dlen);
}

CodInt32 oxiGmsslEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("decode base64");
    }
    return GM(BASE64_decode, OxiGmBase64Fn)(t, f, dlen);
}

// The state lives in the gmssl member of the caller's own context, so nothing is allocated. Init
// must come before the updates, and they before the final.
CodInt32 oxiGmsslMd5Init(OXI_MD5_CTX c)
{
    if (!gGmCbSet.loaded || c == nullptr) {
        return md5Failed();
    }
    GM(MD5_Init, OxiGmHashInitFn)(&c->gmssl);
    return 1;
}

CodInt32 oxiGmsslMd5Update(OXI_MD5_CTX c, const void* data, CodSize len)
{
    if (!gGmCbSet.loaded || c == nullptr) {
        return md5Failed();
    }
    GM(MD5_Update, OxiGmHashUpdateFn)(&c->gmssl, static_cast<const uint8_t*>(data), len);
    return 1;
}

// Writes 16 raw bytes to md. The context needs a fresh init before it hashes another message.
CodInt32 oxiGmsslMd5Final(CodUint8* md, OXI_MD5_CTX c)
{
    if (!gGmCbSet.loaded || c == nullptr) {
        return md5Failed();
    }
    GM(MD5_Final, OxiGmHashFinishFn)(&c->gmssl, md);
    return 1;
}

CodResult oxiGmsslSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                                CodUint32* outSize)
{
    return sm4Cbc(true, key, raw, rawSize, out, outSize);
}

CodResult oxiGmsslSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                                CodUint32* outSize)
{
    return sm4Cbc(false, key, enc, encSize, out, outSize);
}

CodResult oxiGmsslLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("load public key");
    }
    // The file's 264 hex digits are decoded straight over the record's bytes, so a change to the
    // struct's size must stop the build instead of shifting or overrunning fields.
    static_assert(sizeof(OxiECCrefPublicKey) == kUkeyHex / 2, "132-byte record");
    return oxiReadHexKeyFile(path, reinterpret_cast<CodUint8*>(key), kUkeyHex);
}

CodResult oxiGmsslGenRandom(CodUint8* buf, CodUint32 count)
{
    return randomBytes(buf, count);
}

// Makes 32 hex characters, standing for 16 random bytes.
CodResult oxiGmsslSM4GenKey(CodChar* key)
{
    return randomHex(key, 16);
}

// The caller owns the record and releases it with oxiGmsslSm3HmacCtxFree. It only becomes usable
// once oxiGmsslSm3HmacInitEx has put a key into it. On failure ctx is left unset.
CodResult oxiGmsslSm3HmacCtxNew(OXI_HMAC_CTX* ctx)
{
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(OxiGmSm3HmacCtx), &p) != 0) {
        return -1;
    }
    memset(p, 0, sizeof(OxiGmSm3HmacCtx));
    *ctx = p;
    return 0;
}

CodResult oxiGmsslSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("init_ex hmac");
    }
    GM(sm3_hmac_init, OxiGmSm3HmacInitFn)(ctx, key, keyLen);
    return 0;
}

CodResult oxiGmsslSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("update hmac");
    }
    GM(sm3_hmac_update, OxiGmSm3HmacUpdateFn)(ctx, data, len);
    return 0;
}

// Writes 32 raw bytes, whereas oxiGmsslGenSm3Hmac gives hex text.
CodResult oxiGmsslSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("final hmac");
    }
    GM(sm3_hmac_finish, OxiGmSm3HmacFinishFn)(ctx, out);
    *outLen = kDigest;
    return 0;
}

void oxiGmsslSm3HmacCtxFree(OXI_HMAC_CTX ctx)
{
    if (ctx != nullptr) {
        // The running state is derived from the key, so it is cleared before release.
        memset(ctx, 0, sizeof(OxiGmSm3HmacCtx));
        codSysFree(ctx);
    }
}

CodResult oxiGmsslGenSm3Hash(const CodText* text, CodChar* out)
{
    return hexDigest("sm3 hash", sm3(), text->str, text->len, nullptr, 0, out);
}

// Runs init, update and finish in one go on a stack record and gives 64 hex digits. The record is
// cleared afterwards because it depends on the key.
CodResult oxiGmsslGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("sm3 hmac");
    }
    OxiGmSm3HmacCtx ctx;
    CodUint8 mac[kDigest];
    GM(sm3_hmac_init, OxiGmSm3HmacInitFn)(&ctx, reinterpret_cast<const uint8_t*>(key->str), key->len);
    GM(sm3_hmac_update, OxiGmSm3HmacUpdateFn)(&ctx, reinterpret_cast<const uint8_t*>(text->str), text->len);
    GM(sm3_hmac_finish, OxiGmSm3HmacFinishFn)(&ctx, mac);
    memset(&ctx, 0, sizeof(ctx));
    oxiConvertHex(mac, out, kDigest);
    return 0;
}

// Gives 128 hex digits for the public key, x then y, and 64 for the private key, exactly the
// lengths that oxiGmsslSm2Sign and oxiGmsslSm2Verify insist on.
CodResult oxiGmsslGenSm2Key(CodChar* publicKey, CodChar* privateKey)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("generate sm2 key");
    }
    OxiGmSm2Key key;
    if (GM(sm2_key_generate, OxiGmSm2KeyGenerateFn)(&key) != 1) {
        return opFailed("generate sm2 key", "gmssl interface error");
    }
    CodUint8 point[64];
    CodUint8 scalar[32];
    if (GM(sm2_z256_point_to_bytes, OxiGmPointToBytesFn)(&key.publicKey, point) != 1) {
        memset(&key, 0, sizeof(key));
        return opFailed("generate sm2 key", "public key to bytes failed");
    }
    // GmSSL keeps the number as 64-bit words; this turns it into the 32 big-endian bytes that
    // sm2_z256_from_bytes reads back when signing.
    GM(sm2_z256_to_bytes, OxiGmZ256ToBytesFn)(key.privateKey, scalar);
    oxiConvertHex(point, publicKey, sizeof(point));
    oxiConvertHex(scalar, privateKey, sizeof(scalar));
    // The private key now exists only in the caller's text; both binary copies are cleared.
    memset(&key, 0, sizeof(key));
    memset(scalar, 0, sizeof(scalar));
    return 0;
}

CodResult oxiGmsslSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                          const CodText* signerId, CodChar* signature, CodUint32* signatureLen)
{
    constexpr const char* kLabel = "sign sm2";
    if (!gGmCbSet.loaded) {
        return notLoaded(kLabel);
    }
    // The public key is optional. When given, it must parse as a point, but the signature itself
    // is computed from the private key alone.
    if (publicKey != nullptr && publicKey->str != nullptr) {
        CodUint8 bytes[64];
        OxiGmZ256Point point;
        if (!hexKey(publicKey, kPubKeyHex, bytes) ||
            GM(sm2_z256_point_from_bytes, OxiGmPointFromBytesFn)(&point, bytes) != 1) {
            return opFailed(kLabel, "invalid public key");
        }
    }
    CodUint8 scalarBytes[32];
    OxiGmZ256 scalar;
    OxiGmSm2Key key = {};
    if (!hexKey(privateKey, kPrivKeyHex, scalarBytes)) {
        return opFailed(kLabel, "invalid private key");
    }
    GM(sm2_z256_from_bytes, OxiGmZ256FromBytesFn)(scalar, scalarBytes);
    memset(scalarBytes, 0, sizeof(scalarBytes));
    // The result is kept rather than tested at once, so that the scalar is cleared whether or not
    // GmSSL accepts it.
    int keySet = GM(sm2_key_set_private_key, OxiGmSm2KeySetPrivateFn)(&key, scalar);
    memset(scalar, 0, sizeof(scalar));
    if (keySet != 1) {
        return opFailed(kLabel, "invalid private key");
    }
    OxiGmSm2SignCtx ctx;
    CodUint8 sig[kSm2SigMax];
    size_t sigLen = 0;
    // Holds the first step that failed. Going on to the common end, instead of returning from each
    // step, lets the context and key be cleared on every outcome.
    const char* failure = nullptr;
    // The signer's identity goes into the signed digest, so the verifier has to pass the same
    // signerId.
    if (GM(sm2_sign_init, OxiGmSm2SignInitFn)(&ctx, &key, signerId->str, signerId->len) != 1) {
        failure = "sm2 sign init failed";
    } else if (GM(sm2_sign_update, OxiGmSm2UpdateFn)(&ctx, reinterpret_cast<const uint8_t*>(data->str), data->len) !=
               1) {
        failure = "sm2 sign update failed";
    } else if (GM(sm2_sign_finish, OxiGmSm2SignFinishFn)(&ctx, sig, &sigLen) != 1 || sigLen > sizeof(sig)) {
        failure = "sm2 sign finish failed";
    }
    memset(&ctx, 0, sizeof(ctx));
    memset(&key, 0, sizeof(key));
    if (failure != nullptr) {
        return opFailed(kLabel, failure);
    }
    // The hex text and its NUL must fit the room the caller gave.
    if (2 * sigLen + 1 > *signatureLen) {
        return opFailed(kLabel, "signature buffer too small");
    }
    // signatureLen is the buffer size on entry and the text length without the NUL on return. A
    // 72-byte signature needs room for 145 and reports 144.
    oxiConvertHex(sig, signature, static_cast<CodUint32>(sigLen));
    *signatureLen = static_cast<CodUint32>(2 * sigLen);
    return 0;
}

CodResult oxiGmsslSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                            const CodText* signerId)
{
    constexpr const char* kLabel = "verify sm2";
    if (!gGmCbSet.loaded) {
        return notLoaded(kLabel);
    }
    CodUint8 bytes[64];
    if (!hexKey(publicKey, kPubKeyHex, bytes)) {
        return opFailed(kLabel, "invalid public key");
    }
    OxiGmZ256Point point;
    if (GM(sm2_z256_point_from_bytes, OxiGmPointFromBytesFn)(&point, bytes) != 1) {
        return opFailed(kLabel, "point from bytes");
    }
    // Only the public half is filled in, which is all that verification needs.
    OxiGmSm2Key key = {};
    if (GM(sm2_key_set_public_key, OxiGmSm2KeySetPublicFn)(&key, &point) != 1) {
        return opFailed(kLabel, "set public key");
    }
    // A longer signature would not fit; it cannot be valid either. Nor can a damaged text, whose
    // last odd digit would be dropped and whose other characters would be read as 0.
    if (signature == nullptr || signature->str == nullptr || signature->len > 2 * kSm2SigMax ||
        signature->len % 2 != 0 || !oxiIsHexText(signature->str, signature->len)) {
        return opFailed(kLabel, "signature not matched");
    }
    CodUint8 sig[kSm2SigMax];
    // At most 256 digits have passed the check above, so the decoded bytes fit the 128 of sig.
    oxiConvertBin(signature->str, sig, signature->len);
    OxiGmSm2SignCtx ctx;
    const char* failure = nullptr;
    if (GM(sm2_verify_init, OxiGmSm2SignInitFn)(&ctx, &key, signerId->str, signerId->len) != 1) {
        failure = "sm2 verify init";
    } else if (GM(sm2_verify_update, OxiGmSm2UpdateFn)(&ctx, reinterpret_cast<const uint8_t*>(data->str),
                                                         data->len) != 1) {
        failure = "sm2 verify update";
    } else if (GM(sm2_verify_finish, OxiGmSm2VerifyFinishFn)(&ctx, sig, signature->len / 2) != 1) {
        failure = "signature not matched";
    }
    return failure != nullptr ? opFailed(kLabel, failure) : 0;
}

namespace {

// Owns one ciphertext record and frees it on whichever return path is taken. It must not be
// copied, since both copies would free the same memory.
struct CipherRecord {
    OxiSm2Ciphertext* rec = nullptr;
    ~CipherRecord()
    {
        if (rec != nullptr) {
            codSysFree(rec);
        }
    }
    // The ciphertext bytes follow the fixed part of the record, so the payload size is added to
    // the allocation. It may be called once per object; a second call would lose the first record.
    // On failure rec stays null.
    bool make(CodSize payload)
    {
        CodPointer p = nullptr;
        if (codSysAlloc(sizeof(OxiSm2Ciphertext) + payload + 100, &p) != 0) {
            return false;
        }
        memset(p, 0, sizeof(OxiSm2Ciphertext) + payload + 100);
        rec = static_cast<OxiSm2Ciphertext*>(p);
        return true;
    }
};

// C3 = SM3(x2 || message || y2)
void sm2Hash(const CodUint8 xy[64], const CodUint8* msg, CodSize len, CodUint8 out[32])
{
    // xy is x2 followed by y2, 32 bytes each, and the message goes between them. It must be the
    // plain message, so decryption can only call this after undoing the XOR.
    OxiGmDigestCtx ctx;
    GM(SM3_Init, OxiGmHashInitFn)(&ctx);
    GM(SM3_Update, OxiGmHashUpdateFn)(&ctx, xy, 32);
    GM(SM3_Update, OxiGmHashUpdateFn)(&ctx, msg, len);
    GM(SM3_Update, OxiGmHashUpdateFn)(&ctx, xy + 32, 32);
    GM(SM3_Finish, OxiGmHashFinishFn)(&ctx, out);
}

}  // namespace

// Works out C1 = kG and the shared point kP, stretches kP into a key stream, XORs the message with
// it, hashes the plain message and encodes it all as DER. A null out only asks for the size
// needed.
CodResult oxiGmsslSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                             CodSize* outSize)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("sm2 encrypt");
    }
    OxiGmZ256Point p;
    if (GM(sm2_z256_point_from_bytes, OxiGmPointFromBytesFn)(&p, publicKey) != 1) {
        return encryptionFailed("invalid public key");
    }
    CipherRecord c;
    if (!c.make(rawSize)) {
        return -1;
    }
    c.rec->ciphertextSize = static_cast<CodUint32>(rawSize);
    if (out == nullptr) {
        // Only the size: integers at their longest, so the room always suffices.
        memset(&c.rec->point, 0xFF, sizeof(c.rec->point));
        CodSize size = 0;
        if (oxiSm2CiphertextToDer(c.rec, nullptr, &size) != 0) {
            return -1;
        }
        *outSize = size;
        return 0;
    }
    OxiGmSm2Key key = {};
    if (GM(sm2_key_set_public_key, OxiGmSm2KeySetPublicFn)(&key, &p) != 1) {
        return encryptionFailed("set public key failed");
    }
    const uint64_t* n = GM(sm2_z256_order, OxiGmZ256OrderFn)();
    OxiGmZ256 k;
    // k must lie between 1 and n - 1 and be new for each message; zero is drawn again because it
    // would give the point at infinity.
    do {
        if (GM(sm2_z256_rand_range, OxiGmZ256RandRangeFn)(k, n) != 1) {
            return opFailed("encrypt", "sm2 range rand failed");
        }
    } while (GM(sm2_z256_is_zero, OxiGmZ256IsZeroFn)(k));
    OxiGmZ256Point c1;
    OxiGmZ256Point kp;
    CodUint8 c1Bytes[64];
    CodUint8 xy[64];
    // Only C1 is sent. The receiver multiplies it by the private key d and gets d * kG = k * dG,
    // which is the same kP computed here.
    GM(sm2_z256_point_mul_generator, OxiGmPointMulGeneratorFn)(&c1, k);
    GM(sm2_z256_point_mul, OxiGmPointMulFn)(&kp, k, &p);
    memset(k, 0, sizeof(k));
    if (GM(sm2_z256_point_to_bytes, OxiGmPointToBytesFn)(&c1, c1Bytes) != 1 ||
        GM(sm2_z256_point_to_bytes, OxiGmPointToBytesFn)(&kp, xy) != 1) {
        return encryptionFailed("sm2 encrypt failed");
    }
    memcpy(c.rec->point.x, c1Bytes, 32);
    memcpy(c.rec->point.y, c1Bytes + 32, 32);
    // The key stream is written where the ciphertext will stand and the message is XORed over it
    // in place.
    if (GM(sm2_kdf, OxiGmSm2KdfFn)(xy, sizeof(xy), rawSize, c.rec->ciphertext) != 1) {
        return opFailed("encrypt", "kdf calc failed");
    }
    // An all-zero key stream would leave the message readable in the output. An empty message has
    // no stream to judge and is exempt.
    if (rawSize > 0 && oxiIsBufferAllZero(c.rec->ciphertext, rawSize)) {
        return opFailed("encrypt", "kdf calc failed");
    }
    GM(gmssl_memxor, OxiGmMemxorFn)(c.rec->ciphertext, c.rec->ciphertext, raw, rawSize);
    sm2Hash(xy, raw, rawSize, c.rec->hash);
    memset(xy, 0, sizeof(xy));
    // The DER form must fit the room the caller gave.
    CodSize need = 0;
    if (oxiSm2CiphertextToDer(c.rec, nullptr, &need) != 0) {
        return -1;
    }
    // outSize is the room on entry and the written length on return, so it must be set before a
    // call with a non-null out.
    if (need > *outSize) {
        return encryptionFailed("output buffer too small");
    }
    CodUint8* cursor = out;
    CodSize written = 0;
    if (oxiSm2CiphertextToDer(c.rec, &cursor, &written) != 0) {
        return -1;
    }
    *outSize = written;
    return 0;
}

CodResult oxiGmsslSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize, const CodUint8* enc,
                             CodSize encSize)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("sm2 decrypt");
    }
    // A size query reads only the DER lengths; the private key is not used.
    if (raw == nullptr) {
        const CodUint8* in = enc;
        CodSize left = encSize;
        return oxiSm2GetPlainTextSizeFromDer(&in, &left, rawSize);
    }
    OxiGmZ256 d;
    OxiGmSm2Key key = {};
    GM(sm2_z256_from_bytes, OxiGmZ256FromBytesFn)(d, privateKey);
    int keySet = GM(sm2_key_set_private_key, OxiGmSm2KeySetPrivateFn)(&key, d);
    if (keySet != 1) {
        memset(d, 0, sizeof(d));
        return encryptionFailed("invalid private key");
    }
    CipherRecord c;
    // The payload inside the DER is shorter than the whole encoding, so encSize is enough room
    // without parsing first.
    if (!c.make(encSize)) {
        memset(d, 0, sizeof(d));
        return -1;
    }
    const CodUint8* in = enc;
    CodSize left = encSize;
    if (oxiSm2CiphertextFromDer(c.rec, &in, &left) != 0) {
        memset(d, 0, sizeof(d));
        return -1;
    }
    CodUint8 c1Bytes[64];
    memcpy(c1Bytes, c.rec->point.x, 32);
    memcpy(c1Bytes + 32, c.rec->point.y, 32);
    OxiGmZ256Point c1;
    OxiGmZ256Point dc1;
    CodUint8 xy[64];
    // C1 comes from the ciphertext, so coordinates that GmSSL refuses must end the call before the
    // private key is multiplied with them.
    bool ok = GM(sm2_z256_point_from_bytes, OxiGmPointFromBytesFn)(&c1, c1Bytes) == 1;
    if (ok) {
        GM(sm2_z256_point_mul, OxiGmPointMulFn)(&dc1, d, &c1);
        ok = GM(sm2_z256_point_to_bytes, OxiGmPointToBytesFn)(&dc1, xy) == 1;
    }
    memset(d, 0, sizeof(d));
    memset(&key, 0, sizeof(key));
    if (!ok) {
        return encryptionFailed("decrypt failed");
    }
    CodSize size = c.rec->ciphertextSize;
    // The size comes from the ciphertext and is checked against the caller's room before anything
    // is written to raw.
    if (size > *rawSize) {
        return encryptionFailed("output buffer too small");
    }
    // raw first receives the key stream, and the XOR below turns it into the plain text in place.
    if (GM(sm2_kdf, OxiGmSm2KdfFn)(xy, sizeof(xy), size, raw) != 1 ||
        (size > 0 && oxiIsBufferAllZero(raw, size))) {
        return encryptionFailed("decrypt failed");
    }
    GM(gmssl_memxor, OxiGmMemxorFn)(raw, raw, c.rec->ciphertext, size);
    CodUint8 u[32];
    sm2Hash(xy, raw, size, u);
    memset(xy, 0, sizeof(xy));
    // The hash shows whether the key and ciphertext belong together. On a mismatch the text
    // already in raw is wiped, so the caller is not left with unverified output, and rawSize keeps
    // its old value.
    if (memcmp(u, c.rec->hash, sizeof(u)) != 0) {
        memset(raw, 0, size);
        return opFailed("decrypt", "invalid ciphertext");
    }
    *rawSize = size;
    return 0;
}

// Carries out the SM2 verification equation step by step on the key's own record formats. The
// digest covers just the given bytes: no signer identity is mixed in, unlike in oxiGmsslSm2Verify.
CodResult oxiGmsslVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                    const OxiECCSignature* signature)
{
    if (!gGmCbSet.loaded) {
        return notLoaded("verify external");
    }
    CodUint8 pointBytes[64];
    // Each coordinate field is 64 bytes with the 256-bit value in its last 32, hence the offset.
    memcpy(pointBytes, key->x + 32, 32);
    memcpy(pointBytes + 32, key->y + 32, 32);
    OxiGmZ256Point p;
    if (GM(sm2_z256_point_from_bytes, OxiGmPointFromBytesFn)(&p, pointBytes) != 1) {
        return encryptionFailed("invalid public key");
    }
    CodUint8 eBytes[32];
    digestOf(sm3(), data, len, nullptr, 0, eBytes);
    const uint64_t* n = GM(sm2_z256_order, OxiGmZ256OrderFn)();
    auto isZero = GM(sm2_z256_is_zero, OxiGmZ256IsZeroFn);
    auto cmp = GM(sm2_z256_cmp, OxiGmZ256CmpFn);
    auto sub = GM(sm2_z256_sub, OxiGmZ256SubFn);
    OxiGmZ256 r;
    OxiGmZ256 s;
    z256FromField(r, signature->r);
    z256FromField(s, signature->s);
    // Both r and s must lie between 1 and n - 1; values outside are refused before any point
    // arithmetic.
    if (isZero(r)) {
        return encryptionFailed("sm2 sig r is zero");
    }
    if (cmp(r, n) >= 0) {
        return encryptionFailed("sm2 r range err");
    }
    if (isZero(s)) {
        return encryptionFailed("sm2 sig s is zero");
    }
    if (cmp(s, n) >= 0) {
        return encryptionFailed("sm2 s range err");
    }
    OxiGmZ256 t;
    // t = (r + s) mod n. With t at zero the public key would drop out of the sum below, and the
    // signature would not depend on it.
    GM(sm2_z256_modn_add, OxiGmZ256ModnAddFn)(t, r, s);
    if (isZero(t)) {
        return encryptionFailed("sm2 t is zero");
    }
    OxiGmZ256Point sum;
    // Computes sum = s * G + t * P; s goes with the generator and t with the public key, so the
    // two must not be swapped.
    GM(sm2_z256_point_mul_sum, OxiGmPointMulSumFn)(&sum, t, &p, s);
    OxiGmZ256 x1;
    OxiGmZ256 y1;
    if (GM(sm2_z256_point_get_xy, OxiGmPointGetXyFn)(&sum, x1, y1) != 1) {
        return encryptionFailed("sm2 final r' not eq r");
    }
    OxiGmZ256 e;
    GM(sm2_z256_from_bytes, OxiGmZ256FromBytesFn)(e, eBytes);
    // Both below n before the modular sum: each is below 2n, so one subtraction suffices.
    for (uint64_t* v : {e, x1}) {
        if (cmp(v, n) >= 0) {
            sub(v, v, n);
        }
    }
    OxiGmZ256 rr;
    // The signature holds when (e + x1) mod n equals r. With a toy n of 11, e = 13 and x1 = 12 are
    // first reduced to 2 and 1, and rr is 3.
    GM(sm2_z256_modn_add, OxiGmZ256ModnAddFn)(rr, e, x1);
    if (cmp(rr, r) != 0) {
        return encryptionFailed("sm2 final r' not eq r");
    }
    return 0;
}

// Only the SM4-CBC bit is passed on to oxiCryptoCheckUsage; a usage without that bit, 0 included,
// is answered with COD_TRUE.
CodBool oxiGmsslCheckUsage(CodUint64 usage)
{
    if ((usage & OXI_USAGE_SM4_CBC) != 0) {
        return oxiCryptoCheckUsage(OXI_USAGE_SM4_CBC);
    }
    return COD_TRUE;
}
