/*
 * oxi_pcie.cpp
 *    Binding the PCIe card library, and the security engine's operations on the card: digests,
 *    HMAC-SM3, CBC ciphers, random numbers and SM2. What the card lacks (the CTR ciphers, Base64,
 *    part of the usage check) goes to the OpenSSL back end.
 *
 * Every operation opens a session of its own on the shared device handle and closes it before
 * returning, so threads never share card state; only MD5 and HMAC-SM3 contexts keep one session
 * from init to final.
 */
#include "security/oxi_pcie.h"

#include <string.h>

#include <atomic>
#include <iterator>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "security/oxi_encrypt.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"
#include "utils/oxi_lib_syms_internal.h"

// Routes digests, ciphers, random numbers and SM2 through the function pointers in gPcieCbSet,
// which oxiLibPcieInit fills and oxiPcieClose clears. An operation typically opens a Session,
// calls the card, checks the length it reports and turns the result into bytes, hexadecimal text
// or DER. Cipher contexts carry key, IV and padding from call to call, and their supporter field
// sends the work to the card or to OpenSSL. Until initialisation has set loaded, no session opens.
// Initialisation and closing change the table without a lock, so they belong before the first and
// after the last operation.
PcieCallBackSet gPcieCbSet;
// Every thread shares the rows: each row's type is its index from the start, and only the CTR
// rows' OpenSSL cipher is stored as threads fetch it (atomically, since they may do so at once).
OxiPcieEvpCipher gPcieEvpCipher[17] = {
    {0, nullptr},  {1, nullptr},  {2, nullptr},  {3, nullptr},  {4, nullptr},  {5, nullptr},
    {6, nullptr},  {7, nullptr},  {8, nullptr},  {9, nullptr},  {10, nullptr}, {11, nullptr},
    {12, nullptr}, {13, nullptr}, {14, nullptr}, {15, nullptr}, {16, nullptr},
};

namespace {

// Makes one k_ constant per card function, pairing the offset of its slot in PcieCallBackSet with
// the name to look up in the library. Slot and name come from the same list entry, so they cannot
// drift apart.
#define OXI_PCIE_ROW(field, name) constexpr OxiSymRow k_##field = {offsetof(PcieCallBackSet, field), #name};
OXI_PCIE_SYMS(OXI_PCIE_ROW)

constexpr OxiSymRow kBindOrder[] = {
    k_openDevice, k_openSession, k_closeDevice, k_closeSession, k_decrypt, k_encrypt,
    k_hashInit, k_hashUpdate, k_hashFinal, k_RAND_bytes, k_impKey, k_generateKeyPair,
    k_externalSignEcc, k_externalVerifyEcc, k_externalEncryptEcc, k_externalDecryptEcc,
};
// kBindOrder is written by hand, so a function added to the symbol list must be added there too,
// or its slot is never filled. This count catches an entry dropped by mistake.
static_assert(std::size(kBindOrder) == 16, "16 card functions");
// The card library reads and writes these records through plain pointers, so their layout must
// match byte for byte: 4 bytes of bits, then x and y of 64 bytes each, make 132.
static_assert(sizeof(OxiECCrefPublicKey) == 132, "GM/T 0018 public key");
static_assert(sizeof(OxiECCrefPrivateKey) == 68, "GM/T 0018 private key");
// The ciphertext follows x and y (64 bytes each), the 32-byte hash M and the 4-byte length L: 64 +
// 64 + 32 + 4 = 164.
static_assert(offsetof(OxiPcieECCCipher, C) == 164, "GM/T 0018 cipher record");

using OpenDeviceFn = int (*)(void**);
using CloseDeviceFn = int (*)(void*);
using OpenSessionFn = int (*)(void*, void**);
using CloseSessionFn = int (*)(void*);
using CipherFn = int (*)(void*, void*, unsigned, unsigned char*, unsigned char*, unsigned, unsigned char*,
                         unsigned*);
using HashInitFn = int (*)(void*, unsigned, OxiECCrefPublicKey*, unsigned char*, unsigned);
using HashUpdateFn = int (*)(void*, unsigned char*, unsigned);
using HashFinalFn = int (*)(void*, unsigned char*, unsigned*);
using RandomFn = int (*)(void*, unsigned, unsigned char*);
using ImportKeyFn = int (*)(void*, unsigned char*, unsigned, void**);
using KeyPairFn = int (*)(void*, unsigned, unsigned, OxiECCrefPublicKey*, OxiECCrefPrivateKey*);
using SignFn = int (*)(void*, unsigned, OxiECCrefPrivateKey*, unsigned char*, unsigned, OxiECCSignature*);
using VerifyFn = int (*)(void*, unsigned, OxiECCrefPublicKey*, unsigned char*, unsigned, OxiECCSignature*);
using EncryptEccFn = int (*)(void*, unsigned, OxiECCrefPublicKey*, unsigned char*, unsigned, OxiPcieECCCipher*);
using DecryptEccFn = int (*)(void*, unsigned, OxiECCrefPrivateKey*, OxiPcieECCCipher*, unsigned char*, unsigned*);

// The slots are untyped, so the compiler cannot check that Fn fits the library's function. A wrong
// alias above would show only as a corrupted call.
template <typename Fn>
Fn sdf(CodPointer slot)
{
    return reinterpret_cast<Fn>(slot);
}
// Makes no check for an empty slot: the caller must know that the library is loaded, either by
// testing loaded or by having opened a session.
#define SDF(field, type) sdf<type>(gPcieCbSet.field)

// What a card call gives when the library is not loaded.
constexpr CodInt32 kNotLoaded = -1;
// The most bytes given to the card in one hash update; hashPieces cuts longer input into pieces of
// this size.
constexpr CodUint32 kHashPiece = 8192;
constexpr CodUint32 kBlock = 16;
constexpr CodUint32 kDigest = 32;
// A public key text is x then y, 32 bytes each, at two characters a byte: 2 * 64 = 128.
constexpr size_t kPubKeyHex = 128;
constexpr size_t kPrivKeyHex = 64;
constexpr size_t kSigHexMax = 256;
// Two characters for each of the 132 bytes of OxiECCrefPublicKey, since the key file holds the
// whole record and not just the point.
constexpr CodUint32 kUkeyHex = 264;
// The block size of SM3, to which HMAC pads or shortens its key.
constexpr CodUint32 kHmacBlock = 64;

// The system's fixed IV, shared with the other back ends so that each deciphers the others' data.
constexpr CodUint8 kFixedIv[kBlock + 1] = "7777777777777777";

CodResult opFailed(const char* label, const char* detail)
{
    COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", label, detail);
    return -1;
}

// Raises the card error (620), while opFailed raises the general security error (618) with the
// name of the operation. Which of the two a function uses is part of what its callers see.
CodResult cardFailed(const char* detail)
{
    COD_RAISE(ERR_CMM_PCIE_ERROR, "pcie internal failed: %s", detail);
    return -1;
}

// explicit_bzero is used because a compiler may drop a plain memset on memory that is not read
// again, which would leave keys behind.
void wipe(void* p, size_t n)
{
    explicit_bzero(p, n);
}

// A session that closes itself.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { close(); }
    bool open() { return oxiPcieOpenSession(gPcieCbSet.deviceHandle, &handle_) == 0; }
    void close()
    {
        // Clearing the handle makes a second close harmless, so the destructor may follow an
        // explicit close().
        if (handle_ != nullptr) {
            oxiPcieCloseSession(handle_);
            handle_ = nullptr;
        }
    }
    CodPointer get() const { return handle_; }

private:
    CodPointer handle_ = nullptr;
};

enum class HashStep { OK, OPEN, INIT, UPDATE, FINAL };

// The digest size of a card hash; a final that reports another size has failed.
CodUint32 digestSize(CodUint32 algo)
{
    // The default covers SHA-256 and SM3, both of 32 bytes. A new algorithm with another size
    // needs its own case, or hashOn will reject its digests.
    switch (algo) {
        case OXI_PCIE_SHA1:
            return 20;
        case OXI_PCIE_MD5:
            return 16;
        default:
            return kDigest;
    }
}

// Feeds data to a running hash in pieces whose length fits the card's 32-bit parameter: 20000
// bytes go as 8192, 8192 and 3616. A length of 0 makes no card call and succeeds, so data may then
// be null, which hashOn's callers use for an absent second piece.
CodInt32 hashPieces(CodPointer session, const void* data, size_t len)
{
    auto* p = static_cast<const CodUint8*>(data);
    while (len > 0) {
        CodUint32 n = len > kHashPiece ? kHashPiece : static_cast<CodUint32>(len);
        CodInt32 rc = oxiPcieHashUpdate(session, p, n);
        if (rc != 0) {
            return rc;
        }
        p += n;
        len -= n;
    }
    return 0;
}

// One digest on an open session over up to two pieces; key and id give the SM2 Z value first.
HashStep hashOn(CodPointer session, CodUint32 algo, const void* a, size_t aLen, const void* b, size_t bLen,
                CodUint8* out, const OxiECCrefPublicKey* key = nullptr, const CodText* id = nullptr)
{
    const CodUint8* idBytes = id != nullptr ? reinterpret_cast<const CodUint8*>(id->str) : nullptr;
    // Without key and id this starts a plain hash. With them the card puts the signer's Z value in
    // front of the message, as SM2 signatures need.
    if (oxiPcieHashInit(session, algo, key, idBytes, id != nullptr ? id->len : 0) != 0) {
        return HashStep::INIT;
    }
    if (hashPieces(session, a, aLen) != 0 || hashPieces(session, b, bLen) != 0) {
        return HashStep::UPDATE;
    }
    CodUint32 len = 0;
    // Comparing the length as well as the return code keeps a short digest from being used with
    // stale bytes at its end.
    return oxiPcieHashFinal(session, out, &len) == 0 && len == digestSize(algo) ? HashStep::OK : HashStep::FINAL;
}

// Runs a complete digest on a session of its own. Use hashOn instead when the same session must go
// on to another step, as in SM2 signing.
HashStep hashOf(CodUint32 algo, const void* a, size_t aLen, const void* b, size_t bLen, CodUint8* out)
{
    Session s;
    if (!s.open()) {
        return HashStep::OPEN;
    }
    return hashOn(s.get(), algo, a, aLen, b, bLen, out);
}

const char* hashStepText(HashStep step)
{
    // Meant for failed steps: FINAL and even OK share the default text, so callers test for OK
    // first.
    switch (step) {
        case HashStep::OPEN:
            return "open session failed";
        case HashStep::INIT:
            return "hash init failed";
        case HashStep::UPDATE:
            return "hash update failed";
        default:
            return "hash final failed";
    }
}

CodResult sm3HashFailed(HashStep step)
{
    return opFailed("pcie sm3 hash", hashStepText(step));
}

// The hex digest of a || b; a card failure is 620 rather than a digest left unwritten.
CodResult hexDigest(CodUint32 algo, const void* a, size_t aLen, const void* b, size_t bLen, CodChar* out)
{
    // The result is converted at a fixed 32 bytes, so algo must be SHA-256 or SM3; a shorter
    // digest would leave part of md unset. The caller's buffer needs 65 characters: 64 digits and
    // a NUL.
    CodUint8 md[kDigest];
    HashStep step = hashOf(algo, a, aLen, b, bLen, md);
    if (step != HashStep::OK) {
        return cardFailed(hashStepText(step));
    }
    oxiConvertHex(md, out, kDigest);
    return 0;
}

CodResult randomBytes(CodUint8* buf, CodUint32 count)
{
    Session s;
    if (!s.open()) {
        return cardFailed("open session error");
    }
    // This slot has no wrapper of its own. The session opened above shows that the library is
    // loaded; the null test covers a slot that holds no function.
    if (SDF(RAND_bytes, RandomFn) == nullptr || SDF(RAND_bytes, RandomFn)(s.get(), count, buf) != 0) {
        return cardFailed("generate random error");
    }
    return 0;
}

CodResult randomHex(CodChar* out, CodUint32 bytes)
{
    // Limits bytes to 16. The callers ask for 8, 10 and 16, giving 16, 20 and 32 characters plus a
    // NUL.
    CodUint8 buf[16];
    if (randomBytes(buf, bytes) != 0) {
        return -1;
    }
    oxiConvertHex(buf, out, bytes);
    wipe(buf, sizeof(buf));
    return 0;
}

CodResult saltedDigest(CodUint32 algo, const CodText* text, CodChar* digest, CodChar* salt)
{
    // Ten random bytes become 20 characters of salt. The digest covers those characters, not the
    // ten bytes, so passing the salt text to the matching BySalt function gives the same digest
    // again.
    if (randomHex(salt, 10) != 0) {
        return -1;
    }
    return hexDigest(algo, text->str, text->len, salt, 20, digest);
}

// CBC over whole blocks, then the rest (when any, or always with PKCS#7) as one more block with
// the chained IV. pad: ENCR_PKCS7, or anything else for zero-fill.
bool cardEncrypt(CodPointer session, CodPointer key, CodUint32 algo, CodUint32 block, CodUint8* iv,
                 const CodUint8* in, CodUint32 inLen, CodInt32 pad, CodUint8* out, CodUint32* outLen)
{
    // With a block of 16, an input of 20 bytes splits into 16 and a rest of 4. PKCS#7 fills the
    // second block with twelve bytes of 12 and zero-fill with twelve zeros; both give 32 bytes. An
    // input of exactly 16 bytes grows to 32 with PKCS#7 but stays at 16 with zero-fill, so out
    // needs room for a full extra block when padding is on.
    CodUint32 rest = 0;
    CodUint32 whole = oxiGetSecurityValidInputSize(inLen, &rest, block);
    CodUint32 done = 0;
    // CBC gives back as many bytes as it takes: a card that reports fewer has failed.
    if (whole > 0 &&
        (SDF(encrypt, CipherFn)(session, key, algo, iv, const_cast<CodUint8*>(in), whole, out, &done) != 0 ||
         done != whole)) {
        return false;
    }
    if (rest > 0 || pad == ENCR_PKCS7) {
        // Sized for the largest block, 16 bytes; the 8-byte ciphers use its first half. It starts
        // zeroed, which already is the zero-fill.
        CodUint8 last[kBlock] = {};
        // An empty message may come without a buffer.
        if (rest > 0) {
            memcpy(last, in + whole, rest);
        }
        if (pad == ENCR_PKCS7) {
            // Each padding byte holds the number of bytes added. When rest is 0 this fills a whole
            // block, so that decryption can always find a count at the end.
            memset(last + rest, static_cast<int>(block - rest), block - rest);
        }
        CodUint32 n = 0;
        // This call continues the message only because iv is the same buffer as in the first call
        // and the card has left the chaining value in it. Passing a fresh copy here would break
        // the chain at the last block.
        bool ok = SDF(encrypt, CipherFn)(session, key, algo, iv, last, block, out + done, &n) == 0 && n == block;
        // The buffer holds the tail of the plaintext, so it is cleared before the result is tested
        // and both outcomes are covered.
        wipe(last, sizeof(last));
        if (!ok) {
            return false;
        }
        done += n;
    }
    *outLen = done;
    return true;
}

// One CBC decryption; with PKCS#7 the padding is checked and removed.
bool cardDecrypt(CodPointer session, CodPointer key, CodUint32 algo, CodUint32 block, CodUint8* iv,
                 const CodUint8* in, CodUint32 inLen, bool pkcs7, CodUint8* out, CodUint32* outLen)
{
    CodUint32 len = 0;
    // CBC gives as many bytes as it takes, padding included, so any other length counts as a
    // failure. The card writes straight into out, which therefore needs inLen bytes even when the
    // message proves shorter.
    if (SDF(decrypt, CipherFn)(session, key, algo, iv, const_cast<CodUint8*>(in), inLen, out, &len) != 0 ||
        len != inLen) {
        return false;
    }
    if (pkcs7) {
        // Malformed padding means a wrong key or damaged data: never hand back a guess.
        CodUint8 p = len > 0 ? out[len - 1] : 0;
        // The last byte must be a count from 1 to the block size and no larger than the output. An
        // empty result gives p = 0 and is refused, because a padded message has at least one
        // block.
        if (p == 0 || p > block || p > len) {
            return false;
        }
        // Every padding byte must carry the count. For 32 bytes ending in 12, bytes 20 to 31 are
        // compared and the length becomes 20.
        for (CodUint32 i = len - p; i < len; i++) {
            if (out[i] != p) {
                return false;
            }
        }
        len -= p;
        // The padding's first byte becomes the terminator of a text result.
        out[len] = 0;
    }
    *outLen = len;
    return true;
}

bool importKey(CodPointer session, const CodUint8* key, CodUint32 len, CodPointer* handle)
{
    return oxiPcieImportSessionKey(session, key, len, handle) == 0;
}

// A session with the first 16 bytes of a key text imported, and the fixed IV; 620 otherwise.
CodResult openWithKeyText(Session& s, const CodChar* key, CodPointer* handle, CodUint8 iv[kBlock])
{
    // The session belongs to the caller because the imported key handle is used with it; s must
    // outlive each use of handle.
    if (!s.open()) {
        return cardFailed("open session error");
    }
    // The characters of the text are themselves the key bytes; they are not decoded from
    // hexadecimal. At least 16 must be readable.
    if (!importKey(s.get(), reinterpret_cast<const CodUint8*>(key), kBlock, handle)) {
        return cardFailed("import key error");
    }
    // Copied because the cipher calls take a writable IV and the shared constant must not change.
    memcpy(iv, kFixedIv, kBlock);
    return 0;
}

// The card's cipher of a type: algorithm, block and key bytes; false for a type it lacks.
struct CardCipher {
    CodUint32 algo;
    CodUint32 block;
    CodUint32 keyLen;
};

// Fills in the parameters the card needs for a CBC type. The false result is also how evpInit and
// evpUpdate refuse types that the card does not handle.
bool cardCipherOf(CodUint8 type, CardCipher* out)
{
    switch (type) {
        case ENCRYPT_ALGO_SM4_CBC:
            *out = {OXI_PCIE_SM4_CBC, 16, 16};
            return true;
        case ENCRYPT_ALGO_AES_128_CBC:
            *out = {OXI_PCIE_AES_CBC, 16, 16};
            return true;
        case ENCRYPT_ALGO_DES_CBC:
            *out = {OXI_PCIE_DES_CBC, 8, 8};
            return true;
        case ENCRYPT_ALGO_3DES_CBC:
            *out = {OXI_PCIE_3DES_CBC, 8, 24};
            return true;
        default:
            return false;
    }
}

OXI_EVP_CIPHER rowCipher(const OxiPcieEvpCipher* row)
{
    // Atomic access is needed because another thread may be storing the same pointer in ctrRow.
    // Relaxed order is enough: a thread that has just called ctrRow sees its own store or a later
    // one. The cast is there only because atomic_ref needs a non-const object.
    return std::atomic_ref<OXI_EVP_CIPHER>(const_cast<OxiPcieEvpCipher*>(row)->cipher).load(std::memory_order_relaxed);
}

OxiPcieEvpCipherCtx* evpCtx(OXI_EVP_CIPHER_CTX ctx)
{
    return static_cast<OxiPcieEvpCipherCtx*>(ctx);
}

// Decides for padding, update, final and reset where a call goes. Both parts matter: supporter
// records the choice of the last init, and ctx must exist for OpenSSL to work on.
bool openSslSupported(const OxiPcieEvpCipherCtx* ctx)
{
    return ctx->supporter == ENC_SUPPORTER_OPENSSL && ctx->ctx != nullptr;
}

// Prepares a context for one direction and follows the EVP convention of 1 for success and 0 for
// failure, without raising an error. CTR types are passed on to OpenSSL at once. CBC types only
// have key and IV stored here; the card is first used in evpUpdate.
CodInt32 evpInit(bool encrypt, OXI_EVP_CIPHER_CTX handle, OXI_EVP_CIPHER cipher, const CodUint8* key,
                 const CodUint8* iv)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    auto* row = static_cast<const OxiPcieEvpCipher*>(cipher);
    if (ctx == nullptr || row == nullptr) {
        return 0;
    }
    CardCipher card;
    // A range test on the type's number, so the CTR types must keep adjacent values. A CBC type
    // placed between them would be sent to OpenSSL.
    if (row->algoType >= ENCRYPT_ALGO_AES_128 && row->algoType <= ENCRYPT_ALGO_SM4) {
        // The OpenSSL context is made on first use and kept for later CTR inits on the same
        // context.
        if (ctx->ctx == nullptr) {
            ctx->ctx = oxiCryptoEvpCipherCtxNew();
            if (ctx->ctx == nullptr) {
                return 0;
            }
        }
        ctx->supporter = ENC_SUPPORTER_OPENSSL;
        ctx->cipher = {row->algoType, rowCipher(row)};
        return encrypt ? oxiCryptoEvpEncryptInitEx(ctx->ctx, ctx->cipher.cipher, nullptr, key, iv)
                       : oxiCryptoEvpDecryptInitEx(ctx->ctx, ctx->cipher.cipher, nullptr, key, iv);
    }
    // Unlike an EVP init that may set key and IV in separate calls, a card type needs its key in
    // this call.
    if (key == nullptr || !cardCipherOf(row->algoType, &card)) {
        return 0;
    }
    // A context used for a CTR type before now works on the card: its OpenSSL state must not
    // take the new message.
    if (ctx->ctx != nullptr) {
        oxiCryptoEvpCipherCtxFree(ctx->ctx);
        ctx->ctx = nullptr;
    }
    ctx->supporter = ENC_SUPPORTER_PCIE;
    ctx->cipher = {row->algoType, rowCipher(row)};
    // The size is divided by 8 to turn bits into bytes. It must agree with keyLen in cardCipherOf,
    // because evpUpdate imports that many bytes from ctx->key.
    CodUint32 keyLen = encrGetKeySize(row->algoType) / 8;
    memcpy(ctx->key, key, keyLen);
    // The IV is a block of bytes, as the OpenSSL back end takes it, not a text cut at a zero byte.
    if (iv != nullptr) {
        // Copies 8 bytes for DES and triple DES and 16 for the others. With a null iv the context
        // keeps the IV it had, which is all zeros in a new context.
        memcpy(ctx->iv, iv, card.block);
    }
    return 1;
}

// For card types one update is one complete message: it opens a session, imports the key, runs the
// cipher and adds or removes the padding. Data split over two updates would become two separately
// padded messages that both start from the same IV. CTR types stream through OpenSSL as usual.
CodInt32 evpUpdate(bool encrypt, OXI_EVP_CIPHER_CTX handle, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                   CodInt32 inLen)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    if (ctx == nullptr) {
        return 0;
    }
    if (openSslSupported(ctx)) {
        return encrypt ? oxiCryptoEvpEncryptUpdate(ctx->ctx, out, outLen, in, inLen)
                       : oxiCryptoEvpDecryptUpdate(ctx->ctx, out, outLen, in, inLen);
    }
    CardCipher card;
    // Refuses a context whose init did not choose the card, and a negative length, which the cast
    // to unsigned below would turn into a huge one.
    if (ctx->supporter != ENC_SUPPORTER_PCIE || inLen < 0 || !cardCipherOf(ctx->cipher.algoType, &card)) {
        return 0;
    }
    Session s;
    CodPointer key = nullptr;
    if (!s.open() || !importKey(s.get(), ctx->key, card.keyLen, &key)) {
        return 0;
    }
    CodUint8 iv[kBlock];
    // The cipher changes the IV as it runs, so it gets a copy; ctx->iv stays as init set it.
    memcpy(iv, ctx->iv, card.block);
    CodUint32 len = 0;
    bool ok = encrypt ? cardEncrypt(s.get(), key, card.algo, card.block, iv, in, static_cast<CodUint32>(inLen),
                                    ctx->paddingMode, out, &len)
                      : cardDecrypt(s.get(), key, card.algo, card.block, iv, in, static_cast<CodUint32>(inLen),
                                    ctx->paddingMode == ENCR_PKCS7, out, &len);
    if (!ok) {
        return 0;
    }
    *outLen = static_cast<CodInt32>(len);
    return 1;
}

// For card types there is nothing left to write, since the update already handled the last block
// and its padding. The length is set to 0 so that callers who add it to the update's length get
// the right total.
CodResult evpFinal(bool encrypt, OXI_EVP_CIPHER_CTX handle, CodUint8* out, CodInt32* outLen)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    if (ctx != nullptr && openSslSupported(ctx)) {
        return encrypt ? oxiCryptoEvpEncryptFinalEx(ctx->ctx, out, outLen)
                       : oxiCryptoEvpDecryptFinalEx(ctx->ctx, out, outLen);
    }
    *outLen = 0;
    return 0;
}

// The address of the row serves as the cipher handle, and evpInit reads the type back from it.
// type is used as an index without a check, so it must be below the table's 17 rows.
OXI_EVP_CIPHER cardRow(CodUint8 type)
{
    return &gPcieEvpCipher[type];
}

// The CTR rows carry OpenSSL's cipher, fetched at each call; null when OpenSSL lacks it.
OXI_EVP_CIPHER ctrRow(CodUint8 type, OXI_EVP_CIPHER (*fetch)(void))
{
    OXI_EVP_CIPHER cipher = fetch();
    if (cipher == nullptr) {
        return nullptr;
    }
    // Threads may store here at the same time, each with what OpenSSL gave it. The store comes
    // before the row is returned, so evpInit finds the pointer set.
    std::atomic_ref<OXI_EVP_CIPHER>(gPcieEvpCipher[type].cipher).store(cipher, std::memory_order_relaxed);
    return &gPcieEvpCipher[type];
}

// Ends a failed MD5: the session is closed and cleared, so later updates fail too until a new
// init. Returns 0, the failure value of the MD5 functions, so callers can return it directly.
CodInt32 md5Failed(OXI_MD5_CTX c)
{
    if (c->pcie.hSession != nullptr) {
        oxiPcieCloseSession(c->pcie.hSession);
        c->pcie.hSession = nullptr;
    }
    COD_RAISE(ERR_CMM_MD5_FAILED, "failed to calculate md5");
    return 0;
}

// A key text of exactly chars hexadecimal digits, checked before anything is copied.
bool hexText(const CodText* text, size_t chars)
{
    return text != nullptr && text->str != nullptr && text->len == chars && oxiIsHexText(text->str, chars);
}

// Numbers in the card's records are 64 bytes wide and big-endian, so a 256-bit value sits in the
// last 32 bytes behind zeros. Characters 0 to 63 of the text go to x[32..63] and characters 64 to
// 127 to y[32..63].
CodResult parsePublicKey(const CodText* text, OxiECCrefPublicKey* key)
{
    if (!hexText(text, kPubKeyHex)) {
        return opFailed("parse public key", "invalid hex format");
    }
    CodUint8 xy[64];
    oxiConvertBin(text->str, xy, kPubKeyHex);
    *key = OxiECCrefPublicKey{};
    key->bits = 256;
    memcpy(key->x + 32, xy, 32);
    memcpy(key->y + 32, xy + 32, 32);
    return 0;
}

// Places the scalar in the upper half of K, as with the public key. Callers wipe the record after
// use.
CodResult parsePrivateKey(const CodText* text, OxiECCrefPrivateKey* key)
{
    if (!hexText(text, kPrivKeyHex)) {
        return opFailed("parse private key", "invalid hex format");
    }
    *key = OxiECCrefPrivateKey{};
    key->bits = 256;
    oxiConvertBin(text->str, key->K + 32, kPrivKeyHex);
    return 0;
}

// e = SM3(Z || data) on an open session; the failures of slot 48.
CodResult sm2Digest(CodPointer session, const CodText* data, const OxiECCrefPublicKey* key, const CodText* id,
                    CodUint8 e[kDigest])
{
    HashStep step = hashOn(session, OXI_PCIE_SM3, data->str, data->len, nullptr, 0, e, key, id);
    return step == HashStep::OK ? 0 : sm3HashFailed(step);
}

OxiPcieSm3HmacCtx* hmacCtx(OXI_HMAC_CTX ctx)
{
    return static_cast<OxiPcieSm3HmacCtx*>(ctx);
}

void hmacCloseSession(OxiPcieSm3HmacCtx* ctx)
{
    if (ctx->hSession != nullptr) {
        oxiPcieCloseSession(ctx->hSession);
        ctx->hSession = nullptr;
    }
}

// Closing the session here marks the context as unusable: updates and finals test hSession and
// fail until the next init.
CodResult hmacFailed(OxiPcieSm3HmacCtx* ctx, const char* detail)
{
    hmacCloseSession(ctx);
    return opFailed("pcie sm3 hmac", detail);
}

// Owns a zeroed block for SM2 records whose ciphertext follows the fixed part, so the size is
// known only at run time. The block is freed when the owner leaves scope, on error paths too. Call
// make() once per object, since it overwrites mem.
struct Sm2Record {
    CodPointer mem = nullptr;
    ~Sm2Record()
    {
        if (mem != nullptr) {
            codSysFree(mem);
        }
    }
    CodPointer make(CodSize size)
    {
        if (codSysAlloc(size, &mem) != 0) {
            return nullptr;
        }
        memset(mem, 0, size);
        return mem;
    }
};

}  // namespace

// Each row carries an offset into PcieCallBackSet, so table must point to a record of that type.
CodResult oxiLibPcieGetSyms(CodPointer handle, CodPointer table)
{
    return oxiResolveSyms(handle, table, kBindOrder);
}

// A result of 0 does not mean that a card is there; oxiPcieIsLoaded tells. Only a failed library
// check is passed on as -1 with its error. A missing library or a device that does not open leaves
// the table empty and the earlier error state as it was.
CodResult oxiLibPcieInit(void)
{
    if (gPcieCbSet.loaded) {
        return 0;
    }
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    CodPointer device = nullptr;
    bool opened = oxiOpenExtLib(EXT_LIB_PCIE, &gPcieCbSet) == 0;
    // The slot is called directly, since the library is open by now but loaded is not yet set. The
    // short circuit keeps it from being called when opening the library failed.
    if (!opened || SDF(openDevice, OpenDeviceFn)(&device) != 0) {
        if (!opened && codGetErrorCode() == ERR_CMM_CHECK_LIB_FAILED) {
            return -1;
        }
        // Without the card the engine's initialisation decides; it fails closed.
        if (gExtLibDef[EXT_LIB_PCIE].handle != nullptr) {
            oxiCloseExtLib(EXT_LIB_PCIE);
        }
        // The slots would point into a library that is no longer open, so they are cleared as
        // well.
        memset(&gPcieCbSet, 0, sizeof(gPcieCbSet));
        codRestoreError(savedCode, savedDepth, savedPos);
        return 0;
    }
    // The handle is stored before loaded is set, because loaded is what lets sessions open on it.
    gPcieCbSet.deviceHandle = device;
    gPcieCbSet.loaded = COD_TRUE;
    return 0;
}

CodBool oxiPcieIsLoaded(void)
{
    return gPcieCbSet.loaded;
}

void oxiPcieClose(void)
{
    if (!gPcieCbSet.loaded) {
        return;
    }
    // The device is closed while its library is still open, since the function called lives there.
    SDF(closeDevice, CloseDeviceFn)(gPcieCbSet.deviceHandle);
    gPcieCbSet.deviceHandle = nullptr;
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    if (oxiCloseExtLib(EXT_LIB_PCIE) != 0) {
        // A failure to unload is dropped, and the caller's error state is put back as it was
        // before the attempt.
        codRestoreError(savedCode, savedDepth, savedPos);
    }
    // This also sets loaded to false, so later wrapper calls give kNotLoaded and a second close
    // returns at once.
    memset(&gPcieCbSet, 0, sizeof(gPcieCbSet));
}

// Like the other thin wrappers below, gives the card's own code, with 0 for success, or
// kNotLoaded, and raises no error. The caller decides which error to report.
CodInt32 oxiPcieOpenSession(CodPointer device, CodPointer* session)
{
    return gPcieCbSet.loaded ? SDF(openSession, OpenSessionFn)(device, session) : kNotLoaded;
}

CodInt32 oxiPcieCloseSession(CodPointer session)
{
    return gPcieCbSet.loaded ? SDF(closeSession, CloseSessionFn)(session) : kNotLoaded;
}

// The const_cast, here and in the wrappers below, is needed because the library's functions take
// plain pointers for input as well.
CodInt32 oxiPcieImportSessionKey(CodPointer session, const CodUint8* key, CodUint32 keyLen, CodPointer* keyHandle)
{
    return gPcieCbSet.loaded ? SDF(impKey, ImportKeyFn)(session, const_cast<CodUint8*>(key), keyLen, keyHandle)
                             : kNotLoaded;
}

// key and id may be null with idLen 0 for a plain hash; both are given for the SM2 digest.
CodInt32 oxiPcieHashInit(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* key, const CodUint8* id,
                         CodUint32 idLen)
{
    return gPcieCbSet.loaded ? SDF(hashInit, HashInitFn)(session, algo, const_cast<OxiECCrefPublicKey*>(key),
                                                         const_cast<CodUint8*>(id), idLen)
                             : kNotLoaded;
}

CodInt32 oxiPcieHashUpdate(CodPointer session, const CodUint8* data, CodUint32 len)
{
    return gPcieCbSet.loaded ? SDF(hashUpdate, HashUpdateFn)(session, const_cast<CodUint8*>(data), len) : kNotLoaded;
}

CodInt32 oxiPcieHashFinal(CodPointer session, CodUint8* hash, CodUint32* hashLen)
{
    return gPcieCbSet.loaded ? SDF(hashFinal, HashFinalFn)(session, hash, hashLen) : kNotLoaded;
}

CodInt32 oxiPcieGenerateKeyPairEcc(CodPointer session, CodUint32 algo, CodUint32 bits, OxiECCrefPublicKey* pub,
                                   OxiECCrefPrivateKey* priv)
{
    return gPcieCbSet.loaded ? SDF(generateKeyPair, KeyPairFn)(session, algo, bits, pub, priv) : kNotLoaded;
}

CodInt32 oxiPcieExternalSignEcc(CodPointer session, CodUint32 algo, const OxiECCrefPrivateKey* priv,
                                const CodUint8* data, CodUint32 len, OxiECCSignature* sig)
{
    return gPcieCbSet.loaded ? SDF(externalSignEcc, SignFn)(session, algo, const_cast<OxiECCrefPrivateKey*>(priv),
                                                             const_cast<CodUint8*>(data), len, sig)
                             : kNotLoaded;
}

CodInt32 oxiPcieExternalVerifyEcc(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* pub,
                                  const CodUint8* data, CodUint32 len, const OxiECCSignature* sig)
{
    return gPcieCbSet.loaded
               ? SDF(externalVerifyEcc, VerifyFn)(session, algo, const_cast<OxiECCrefPublicKey*>(pub),
                                                  const_cast<CodUint8*>(data), len, const_cast<OxiECCSignature*>(sig))
               : kNotLoaded;
}

CodInt32 oxiPcieExternalEncryptEcc(CodPointer session, CodUint32 algo, const OxiECCrefPublicKey* pub,
                                   const CodUint8* data, CodUint32 len, OxiPcieECCCipher* cipher)
{
    return gPcieCbSet.loaded ? SDF(externalEncryptEcc, EncryptEccFn)(session, algo,
                                                                      const_cast<OxiECCrefPublicKey*>(pub),
                                                                      const_cast<CodUint8*>(data), len, cipher)
                             : kNotLoaded;
}

CodInt32 oxiPcieExternalDecryptEcc(CodPointer session, CodUint32 algo, const OxiECCrefPrivateKey* priv,
                                   const OxiPcieECCCipher* cipher, CodUint8* data, CodUint32* len)
{
    return gPcieCbSet.loaded
               ? SDF(externalDecryptEcc, DecryptEccFn)(session, algo, const_cast<OxiECCrefPrivateKey*>(priv),
                                                       const_cast<OxiPcieECCCipher*>(cipher), data, len)
               : kNotLoaded;
}

// Works on the caller's session and imported key, and changes iv. PKCS#7 always adds between 1 and
// 16 bytes, so 100 bytes of input need 112 bytes of output and 96 need 112 as well.
CodResult oxiPcieSm4Encrypt(CodPointer session, CodPointer keyHandle, CodUint8* iv, const CodUint8* in,
                            CodUint32 inLen, CodUint8* out, CodUint32* outLen)
{
    // cardEncrypt calls the slot without a check, and the caller's session is no proof that the
    // library is still loaded, so loaded is tested first.
    if (!gPcieCbSet.loaded ||
        !cardEncrypt(session, keyHandle, OXI_PCIE_SM4_CBC, kBlock, iv, in, inLen, ENCR_PKCS7, out, outLen)) {
        return cardFailed("sm4 encrypt error");
    }
    return 0;
}

// Bad padding and a card failure give the same error. On success a zero byte follows the plaintext
// in out, in the place of the first padding byte.
CodResult oxiPcieSm4Decrypt(CodPointer session, CodPointer keyHandle, CodUint8* iv, const CodUint8* in,
                            CodUint32 inLen, CodUint8* out, CodUint32* outLen)
{
    if (!gPcieCbSet.loaded || !cardDecrypt(session, keyHandle, OXI_PCIE_SM4_CBC, kBlock, iv, in, inLen, true, out,
                                           outLen)) {
        return cardFailed("sm4 decrypt error");
    }
    return 0;
}

CodResult oxiPcieAesEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                            CodUint32* outSize)
{
    Session s;
    CodPointer handle = nullptr;
    CodUint8 iv[kBlock];
    if (openWithKeyText(s, key, &handle, iv) != 0) {
        return -1;
    }
    // Pads with zeros and does not record the true length: 20 bytes give 32, and 16 stay 16.
    // oxiPcieAesDecrypt finds the end of the text by its first zero byte.
    if (!cardEncrypt(s.get(), handle, OXI_PCIE_AES_CBC, kBlock, iv, raw, rawSize, ENCR_NO_PADDING, out, outSize)) {
        return cardFailed("aes encrypt error");
    }
    return 0;
}

CodResult oxiPcieAesDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                            CodUint32* outSize)
{
    Session s;
    CodPointer handle = nullptr;
    CodUint8 iv[kBlock];
    if (openWithKeyText(s, key, &handle, iv) != 0) {
        return -1;
    }
    CodUint32 len = 0;
    if (!cardDecrypt(s.get(), handle, OXI_PCIE_AES_CBC, kBlock, iv, enc, encSize, false, out, &len)) {
        return cardFailed("aes decrypt error");
    }
    *outSize = static_cast<CodUint32>(strnlen(reinterpret_cast<const char*>(out), len));
    return 0;
}

CodResult oxiPcieAesGenKey(CodChar* key)
{
    // Eight random bytes give 16 characters, just the number openWithKeyText imports, and a NUL:
    // key needs 17.
    return randomHex(key, 8);
}

// Hashes the text followed by the salt's characters. With the salt that oxiPcieSha256Text
// returned, it gives the same digest, which is how a stored one can be checked.
CodResult oxiPcieSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest(OXI_PCIE_SHA256, plain->str, plain->len, salt->str, salt->len, out);
}

CodResult oxiPcieSha256Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return saltedDigest(OXI_PCIE_SHA256, text, digest, salt);
}

CodResult oxiPcieSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest(OXI_PCIE_SHA256, plain, strlen(plain), salt, strlen(salt), out);
}

// Gives the 32 raw bytes, not hexadecimal text. outLen is set only on success.
CodResult oxiPcieSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen)
{
    HashStep step = hashOf(OXI_PCIE_SHA256, data, len, nullptr, 0, out);
    if (step != HashStep::OK) {
        return cardFailed(hashStepText(step));
    }
    *outLen = kDigest;
    return 0;
}

CodResult oxiPcieSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest(OXI_PCIE_SM3, plain->str, plain->len, salt->str, salt->len, out);
}

CodResult oxiPcieSm3Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return saltedDigest(OXI_PCIE_SM3, text, digest, salt);
}

CodResult oxiPcieSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest(OXI_PCIE_SM3, plain, strlen(plain), salt, strlen(salt), out);
}

CodResult oxiPcieSha1(const CodUint8* data, CodSize len, CodUint8* out)
{
    HashStep step = hashOf(OXI_PCIE_SHA1, data, len, nullptr, 0, out);
    return step == HashStep::OK ? 0 : cardFailed(hashStepText(step));
}

// There is never a message to give, so the caller needs a text of its own.
const CodChar* oxiPcieErrMessage(void)
{
    return nullptr;
}

OXI_EVP_CIPHER_CTX oxiPcieEvpCipherCtxNew(void)
{
    CodPointer p = nullptr;
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    // An allocation failure is reported by the null result alone, as OpenSSL does; the error it
    // raised is taken back.
    if (codSysAlloc(sizeof(OxiPcieEvpCipherCtx), &p) != 0) {
        codRestoreError(savedCode, savedDepth, savedPos);
        return nullptr;
    }
    // The zeros matter: a null ctx tells evpInit and the free function that no OpenSSL context
    // exists yet.
    memset(p, 0, sizeof(OxiPcieEvpCipherCtx));
    return p;
}

void oxiPcieEvpCipherCtxFree(OXI_EVP_CIPHER_CTX handle)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    if (ctx == nullptr) {
        return;
    }
    if (ctx->ctx != nullptr) {
        oxiCryptoEvpCipherCtxFree(ctx->ctx);
    }
    // The context holds the key and IV, so it is cleared before its memory goes back. The OpenSSL
    // context is freed first because its pointer is lost with the wipe.
    wipe(ctx, sizeof(*ctx));
    codSysFree(ctx);
}

// For a card context this changes nothing: key, IV and padding mode stay until the next init
// replaces them.
CodResult oxiPcieEvpCipherCtxReset(OXI_EVP_CIPHER_CTX handle)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    if (ctx != nullptr && openSslSupported(ctx)) {
        return oxiCryptoEvpCipherCtxReset(ctx->ctx);
    }
    return 0;
}

// The engine argument is ignored; the cipher's row alone decides between the card and OpenSSL.
CodInt32 oxiPcieEvpEncryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                 const CodUint8* key, const CodUint8* iv)
{
    (void)engine;
    return evpInit(true, ctx, cipher, key, iv);
}

CodInt32 oxiPcieEvpDecryptInitEx(OXI_EVP_CIPHER_CTX ctx, OXI_EVP_CIPHER cipher, OXI_ENGINE engine,
                                 const CodUint8* key, const CodUint8* iv)
{
    (void)engine;
    return evpInit(false, ctx, cipher, key, iv);
}

CodInt32 oxiPcieEvpCipherCtxSetPadding(OXI_EVP_CIPHER_CTX handle, CodInt32 pad)
{
    OxiPcieEvpCipherCtx* ctx = evpCtx(handle);
    if (ctx == nullptr) {
        return 0;
    }
    // Padding set after a CTR init goes to OpenSSL. In other cases it is stored for the card and
    // survives later inits. Any mode but ENCR_PKCS7 means zero-fill when encrypting and no removal
    // when decrypting.
    if (openSslSupported(ctx)) {
        return oxiCryptoEvpCipherCtxSetPadding(ctx->ctx, pad);
    }
    ctx->paddingMode = pad;
    return 1;
}

CodInt32 oxiPcieEvpEncryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                 CodInt32 inLen)
{
    return evpUpdate(true, ctx, out, outLen, in, inLen);
}

CodInt32 oxiPcieEvpDecryptUpdate(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen, const CodUint8* in,
                                 CodInt32 inLen)
{
    return evpUpdate(false, ctx, out, outLen, in, inLen);
}

CodResult oxiPcieEvpEncryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen)
{
    return evpFinal(true, ctx, out, outLen);
}

CodResult oxiPcieEvpDecryptFinalEx(OXI_EVP_CIPHER_CTX ctx, CodUint8* out, CodInt32* outLen)
{
    return evpFinal(false, ctx, out, outLen);
}

OXI_EVP_CIPHER oxiPcieEvpAes128Ctr(void)
{
    return ctrRow(ENCRYPT_ALGO_AES_128, oxiCryptoEvpAes128Ctr);
}

OXI_EVP_CIPHER oxiPcieEvpAes192Ctr(void)
{
    return ctrRow(ENCRYPT_ALGO_AES_192, oxiCryptoEvpAes192Ctr);
}

OXI_EVP_CIPHER oxiPcieEvpAes256Ctr(void)
{
    return ctrRow(ENCRYPT_ALGO_AES_256, oxiCryptoEvpAes256Ctr);
}

OXI_EVP_CIPHER oxiPcieEvpSm4Ctr(void)
{
    return ctrRow(ENCRYPT_ALGO_SM4, oxiCryptoEvpSm4Ctr);
}

OXI_EVP_CIPHER oxiPcieEvpSm4Cbc(void)
{
    return cardRow(ENCRYPT_ALGO_SM4_CBC);
}

OXI_EVP_CIPHER oxiPcieEvpAes128Cbc(void)
{
    return cardRow(ENCRYPT_ALGO_AES_128_CBC);
}

OXI_EVP_CIPHER oxiPcieEvpDesCbc(void)
{
    return cardRow(ENCRYPT_ALGO_DES_CBC);
}

OXI_EVP_CIPHER oxiPcieEvpDesEde3Cbc(void)
{
    return cardRow(ENCRYPT_ALGO_3DES_CBC);
}

OXI_EVP_CIPHER oxiPcieEvpDesEdeCbc(void)
{
    // Two-key triple DES is not offered.
    return nullptr;
}

CodInt32 oxiPcieEvpEncodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return oxiCryptoEvpEncodeBlock(t, f, dlen);
}

CodInt32 oxiPcieEvpDecodeBlock(CodUint8* t, const CodUint8* f, CodInt32 dlen)
{
    return oxiCryptoEvpDecodeBlock(t, f, dlen);
}

CodInt32 oxiPcieMd5Init(OXI_MD5_CTX c)
{
    // The caller's context may hold anything before init, and md5Failed closes a session that is
    // not null, so the field is cleared first.
    c->pcie.hSession = nullptr;
    if (oxiPcieOpenSession(gPcieCbSet.deviceHandle, &c->pcie.hSession) != 0) {
        // Whatever a failed open left in the field is no session, and md5Failed must not close it.
        c->pcie.hSession = nullptr;
        return md5Failed(c);
    }
    if (oxiPcieHashInit(c->pcie.hSession, OXI_PCIE_MD5, nullptr, nullptr, 0) != 0) {
        return md5Failed(c);
    }
    return 1;
}

CodInt32 oxiPcieMd5Update(OXI_MD5_CTX c, const void* data, CodSize len)
{
    if (c->pcie.hSession == nullptr || hashPieces(c->pcie.hSession, data, len) != 0) {
        return md5Failed(c);
    }
    return 1;
}

// Writes 16 bytes. Success and failure both end the session, so the context needs a new init
// before it takes more data.
CodInt32 oxiPcieMd5Final(CodUint8* md, OXI_MD5_CTX c)
{
    CodUint32 len = 0;
    if (c->pcie.hSession == nullptr || oxiPcieHashFinal(c->pcie.hSession, md, &len) != 0 ||
        len != digestSize(OXI_PCIE_MD5)) {
        return md5Failed(c);
    }
    oxiPcieCloseSession(c->pcie.hSession);
    c->pcie.hSession = nullptr;
    return 1;
}

CodResult oxiPcieVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                   const OxiECCSignature* signature)
{
    Session s;
    if (!s.open()) {
        return cardFailed("open session error");
    }
    CodUint8 e[kDigest];
    // This is a plain SM3 of the data, with no key or signer id in front, unlike oxiPcieSm2Verify.
    // A signature made over the digest with Z does not pass here, nor the other way round.
    if (hashOn(s.get(), OXI_PCIE_SM3, data, len, nullptr, 0, e) != HashStep::OK) {
        return cardFailed("sm2 verify error");
    }
    // A record that was never filled has bits of 0 and is reported as a missing key rather than as
    // a bad signature.
    if (key->bits == 0) {
        return cardFailed("sm2 verify need pub key");
    }
    if (oxiPcieExternalVerifyEcc(s.get(), OXI_PCIE_SM2_SIGN, key, e, kDigest, signature) != 0) {
        return cardFailed("sm2 verify error");
    }
    return 0;
}

CodResult oxiPcieSM4CBCEncrypt(const CodChar* key, const CodUint8* raw, CodUint32 rawSize, CodUint8* out,
                               CodUint32* outSize)
{
    Session s;
    CodPointer handle = nullptr;
    CodUint8 iv[kBlock];
    if (openWithKeyText(s, key, &handle, iv) != 0) {
        return -1;
    }
    return oxiPcieSm4Encrypt(s.get(), handle, iv, raw, rawSize, out, outSize);
}

CodResult oxiPcieSM4CBCDecrypt(const CodChar* key, const CodUint8* enc, CodUint32 encSize, CodUint8* out,
                               CodUint32* outSize)
{
    Session s;
    CodPointer handle = nullptr;
    CodUint8 iv[kBlock];
    if (openWithKeyText(s, key, &handle, iv) != 0) {
        return -1;
    }
    return oxiPcieSm4Decrypt(s.get(), handle, iv, enc, encSize, out, outSize);
}

CodResult oxiPcieLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key)
{
    // The text is decoded straight over the record, so its first 8 characters are the bits field
    // in memory order. On a little-endian machine 256 must be written as 00010000; x and y follow
    // with 128 characters each.
    return oxiReadHexKeyFile(path, reinterpret_cast<CodUint8*>(key), kUkeyHex);
}

CodResult oxiPcieGenRandom(CodUint8* buf, CodUint32 count)
{
    return randomBytes(buf, count);
}

CodResult oxiPcieSM4GenKey(CodChar* key)
{
    // Sixteen bytes, the most randomHex can hold, give 32 characters and a NUL: key needs 33.
    return randomHex(key, 16);
}

CodResult oxiPcieSm3HmacCtxNew(OXI_HMAC_CTX* ctx)
{
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(OxiPcieSm3HmacCtx), &p) != 0) {
        return -1;
    }
    // A null session matters here, because oxiPcieSm3HmacInitEx begins by closing whatever session
    // the context holds.
    memset(p, 0, sizeof(OxiPcieSm3HmacCtx));
    *ctx = p;
    return 0;
}

CodResult oxiPcieSm3HmacInitEx(OXI_HMAC_CTX handle, const CodUint8* key, CodUint32 keyLen)
{
    OxiPcieSm3HmacCtx* ctx = hmacCtx(handle);
    // Lets a context be started again in the middle of a message without leaking its session.
    hmacCloseSession(ctx);
    memset(ctx->key, 0, sizeof(ctx->key));
    // A key longer than a block is replaced by its 32-byte digest. One of exactly 64 bytes is used
    // as it is, and shorter ones are followed by the zeros set above.
    if (keyLen > kHmacBlock) {
        HashStep step = hashOf(OXI_PCIE_SM3, key, keyLen, nullptr, 0, ctx->key);
        if (step != HashStep::OK) {
            return hmacFailed(ctx, step == HashStep::OPEN ? "open session failed" : "hmac init failed");
        }
    } else if (keyLen > 0) {
        memcpy(ctx->key, key, keyLen);
    }
    // The whole block is changed, padding included: a zero byte becomes 0x36. From here on
    // ctx->key holds the inner pad and no longer the key itself, which the final step relies on.
    for (CodUint8& b : ctx->key) {
        b ^= 0x36;
    }
    if (oxiPcieOpenSession(gPcieCbSet.deviceHandle, &ctx->hSession) != 0) {
        ctx->hSession = nullptr;
        return hmacFailed(ctx, "open session failed");
    }
    // The pad block is hashed first, so the updates that follow only add message bytes.
    if (oxiPcieHashInit(ctx->hSession, OXI_PCIE_SM3, nullptr, nullptr, 0) != 0 ||
        oxiPcieHashUpdate(ctx->hSession, ctx->key, kHmacBlock) != 0) {
        return hmacFailed(ctx, "hmac init failed");
    }
    return 0;
}

CodResult oxiPcieSm3HmacUpdate(OXI_HMAC_CTX handle, const CodUint8* data, CodUint32 len)
{
    OxiPcieSm3HmacCtx* ctx = hmacCtx(handle);
    if (ctx->hSession == nullptr || hashPieces(ctx->hSession, data, len) != 0) {
        return hmacFailed(ctx, "hmac update failed");
    }
    return 0;
}

// Ends the inner hash and runs the outer one, SM3 of the outer pad followed by the inner digest,
// on a second session. The pad is wiped on the way, so the context needs a new init before another
// message.
CodResult oxiPcieSm3HmacFinal(OXI_HMAC_CTX handle, CodUint8* out, CodUint32* outLen)
{
    OxiPcieSm3HmacCtx* ctx = hmacCtx(handle);
    CodUint8 inner[kDigest];
    CodUint32 len = 0;
    if (ctx->hSession == nullptr || oxiPcieHashFinal(ctx->hSession, inner, &len) != 0 || len != kDigest) {
        return hmacFailed(ctx, "hmac final failed");
    }
    hmacCloseSession(ctx);
    // key ^ 0x36 ^ 0x6A = key ^ 0x5C
    for (CodUint8& b : ctx->key) {
        b ^= 0x6A;
    }
    Session s;
    if (!s.open()) {
        return opFailed("pcie sm3 hmac", "open session failed");
    }
    if (oxiPcieHashInit(s.get(), OXI_PCIE_SM3, nullptr, nullptr, 0) != 0) {
        return opFailed("pcie sm3 hmac", "hmac init failed");
    }
    if (oxiPcieHashUpdate(s.get(), ctx->key, kHmacBlock) != 0 || oxiPcieHashUpdate(s.get(), inner, kDigest) != 0) {
        return opFailed("pcie sm3 hmac", "hmac update failed");
    }
    // The card has taken in the pad by now, so it can go before the last step, whether or not that
    // step succeeds.
    wipe(ctx->key, sizeof(ctx->key));
    if (oxiPcieHashFinal(s.get(), out, &len) != 0 || len != kDigest) {
        return opFailed("pcie sm3 hmac", "hmac final failed");
    }
    *outLen = kDigest;
    return 0;
}

void oxiPcieSm3HmacCtxFree(OXI_HMAC_CTX handle)
{
    OxiPcieSm3HmacCtx* ctx = hmacCtx(handle);
    if (ctx == nullptr) {
        return;
    }
    // Covers a context freed before its final, whose session is still open.
    hmacCloseSession(ctx);
    wipe(ctx, sizeof(*ctx));
    codSysFree(ctx);
}

// Gives the same digest as an unsalted hexDigest would, but reports failures as the SM3 operation
// (618) and not as a card error (620).
CodResult oxiPcieGenSm3Hash(const CodText* text, CodChar* out)
{
    CodUint8 md[kDigest];
    HashStep step = hashOf(OXI_PCIE_SM3, text->str, text->len, nullptr, 0, md);
    if (step != HashStep::OK) {
        return sm3HashFailed(step);
    }
    oxiConvertHex(md, out, kDigest);
    return 0;
}

CodResult oxiPcieGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out)
{
    // The zeroed context stands in for one from oxiPcieSm3HmacCtxNew. It lives on the stack, so it
    // is wiped below instead of freed.
    OxiPcieSm3HmacCtx ctx = {};
    CodUint8 mac[kDigest];
    CodUint32 len = 0;
    CodResult rc = oxiPcieSm3HmacInitEx(&ctx, reinterpret_cast<const CodUint8*>(key->str), key->len);
    if (rc == 0) {
        rc = oxiPcieSm3HmacUpdate(&ctx, reinterpret_cast<const CodUint8*>(text->str), text->len);
    }
    if (rc == 0) {
        rc = oxiPcieSm3HmacFinal(&ctx, mac, &len);
    }
    hmacCloseSession(&ctx);
    wipe(&ctx, sizeof(ctx));
    if (rc != 0) {
        return -1;
    }
    oxiConvertHex(mac, out, kDigest);
    return 0;
}

CodResult oxiPcieGenSm2Key(CodChar* publicKey, CodChar* privateKey)
{
    Session s;
    if (!s.open()) {
        return opFailed("pcie gen sm2 key", "open session failed");
    }
    OxiECCrefPublicKey pub = {};
    OxiECCrefPrivateKey priv = {};
    if (oxiPcieGenerateKeyPairEcc(s.get(), OXI_PCIE_SM2_KEYPAIR, 256, &pub, &priv) != 0) {
        wipe(&priv, sizeof(priv));
        return opFailed("pcie gen sm2 key", "generate key pair failed");
    }
    oxiConvertHex(pub.x + 32, publicKey, 32);
    // The conversion of x left a NUL at publicKey[64], and the first digit of y replaces it. The
    // final NUL lands at index 128, so publicKey needs 129 characters and privateKey 65.
    oxiConvertHex(pub.y + 32, publicKey + 64, 32);
    oxiConvertHex(priv.K + 32, privateKey, 32);
    wipe(&priv, sizeof(priv));
    return 0;
}

CodResult oxiPcieSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                         const CodText* signerId, CodChar* signature, CodUint32* signatureLen)
{
    // Signing needs the public key too, because the digest covers it along with the signer id.
    if (publicKey == nullptr || publicKey->str == nullptr || publicKey->len == 0) {
        return opFailed("pcie sm2 sign", "public key is missing");
    }
    OxiECCrefPublicKey pub;
    OxiECCrefPrivateKey priv;
    if (parsePublicKey(publicKey, &pub) != 0 || parsePrivateKey(privateKey, &priv) != 0) {
        return -1;
    }
    Session s;
    CodUint8 e[kDigest];
    OxiECCSignature sig = {};
    CodResult rc = 0;
    // The steps form one chain that sets rc instead of returning, so that the private key is wiped
    // below whichever of them fails.
    if (!s.open()) {
        rc = opFailed("pcie sm2 sign", "open session failed");
    } else if (sm2Digest(s.get(), data, &pub, signerId, e) != 0) {
        rc = -1;
    } else if (oxiPcieExternalSignEcc(s.get(), OXI_PCIE_SM2_SIGN, &priv, e, kDigest, &sig) != 0) {
        rc = opFailed("pcie sm2 sign", "external ecc sign failed");
    }
    wipe(&priv, sizeof(priv));
    if (rc != 0) {
        return -1;
    }
    OxiSm2Signature raw;
    // Takes the last 32 bytes of each 64-byte number; the first half is only leading zeros.
    memcpy(raw.r, sig.r + 32, 32);
    memcpy(raw.s, sig.s + 32, 32);
    // Two integers take at most 35 bytes each (33 of value, 2 of header), and the sequence header
    // 2 more: 72 bytes, which fits.
    CodUint8 der[80];
    CodUint8* cursor = der;
    CodSize derLen = 0;
    if (oxiSm2SignatureToDer(&raw, &cursor, &derLen) != 0) {
        return -1;
    }
    // The hex text and its NUL must fit the room the caller gave.
    if (2 * derLen + 1 > *signatureLen) {
        return opFailed("pcie sm2 sign", "signature buffer too small");
    }
    oxiConvertHex(der, signature, static_cast<CodUint32>(derLen));
    *signatureLen = static_cast<CodUint32>(2 * derLen);
    return 0;
}

CodResult oxiPcieSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                           const CodText* signerId)
{
    // Checked before any copy: the DER signature's room is 128 bytes.
    if (signature == nullptr || signature->str == nullptr || signature->len > kSigHexMax ||
        signature->len % 2 != 0 || !oxiIsHexText(signature->str, signature->len)) {
        return opFailed("pcie sm2 verify", "invalid hex format");
    }
    CodUint8 der[kSigHexMax / 2];
    oxiConvertBin(signature->str, der, signature->len);
    const CodUint8* in = der;
    CodSize left = signature->len / 2;
    OxiSm2Signature raw;
    if (oxiSm2SignatureFromDer(&raw, &in, &left) != 0) {
        return -1;
    }
    if (publicKey == nullptr || publicKey->str == nullptr || publicKey->len == 0) {
        return opFailed("pcie sm2 verify", "public key is missing");
    }
    OxiECCrefPublicKey pub;
    if (parsePublicKey(publicKey, &pub) != 0) {
        return -1;
    }
    OxiECCSignature sig = {};
    memcpy(sig.r + 32, raw.r, 32);
    memcpy(sig.s + 32, raw.s, 32);
    Session s;
    if (!s.open()) {
        return opFailed("pcie sm2 verify", "open session failed");
    }
    CodUint8 e[kDigest];
    if (sm2Digest(s.get(), data, &pub, signerId, e) != 0) {
        return -1;
    }
    // Any card failure in this step reads as a mismatch; the caller cannot tell the two apart.
    if (oxiPcieExternalVerifyEcc(s.get(), OXI_PCIE_SM2_SIGN, &pub, e, kDigest, &sig) != 0) {
        return opFailed("pcie sm2 verify", "signature not matched");
    }
    return 0;
}

CodResult oxiPcieSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                            CodSize* outSize)
{
    // The record and the card hold the length in 32 bits, so larger input is refused before the
    // cast below.
    if (rawSize > 0x7FFFFFFFu) {
        return opFailed("pcie sm2 encrypt", "length of data is invalid");
    }
    Sm2Record rawRec;
    // SM2 ciphertext is as long as its plaintext, so rawSize more bytes hold it.
    auto* c = static_cast<OxiSm2Ciphertext*>(rawRec.make(sizeof(OxiSm2Ciphertext) + rawSize));
    if (c == nullptr) {
        return -1;
    }
    c->ciphertextSize = static_cast<CodUint32>(rawSize);
    // A size query reads neither publicKey nor raw. With every byte at 0xFF both coordinates have
    // their top bit set, so DER puts a zero byte before each and they take 33 bytes instead of 32.
    // The real result may be a little shorter.
    if (out == nullptr) {
        // Only the size: integers at their longest, so the room always suffices.
        memset(&c->point, 0xFF, sizeof(c->point));
        CodSize size = 0;
        if (oxiSm2CiphertextToDer(c, nullptr, &size) != 0) {
            return -1;
        }
        *outSize = size;
        return 0;
    }
    OxiECCrefPublicKey pub = {};
    pub.bits = 256;
    memcpy(pub.x + 32, publicKey, 32);
    memcpy(pub.y + 32, publicKey + 32, 32);
    Sm2Record cardRec;
    auto* card = static_cast<OxiPcieECCCipher*>(cardRec.make(sizeof(OxiPcieECCCipher) + rawSize));
    if (card == nullptr) {
        return -1;
    }
    Session s;
    if (!s.open()) {
        return opFailed("pcie sm2 encrypt", "open session failed");
    }
    // The length in the card's record is compared too, since rawSize bytes are copied out of it
    // next.
    if (oxiPcieExternalEncryptEcc(s.get(), OXI_PCIE_SM2_ENCRYPT, &pub, raw, static_cast<CodUint32>(rawSize), card) !=
            0 ||
        card->L != rawSize) {
        return opFailed("pcie sm2 encrypt", "external encrypt failed");
    }
    memcpy(c->point.x, card->x + 32, 32);
    memcpy(c->point.y, card->y + 32, 32);
    memcpy(c->hash, card->M, 32);
    memcpy(c->ciphertext, card->C, rawSize);
    // The DER form must fit the room the caller gave.
    CodSize need = 0;
    // With a null output the encoder only measures, so the room is checked before anything is
    // written to out.
    if (oxiSm2CiphertextToDer(c, nullptr, &need) != 0) {
        return -1;
    }
    if (need > *outSize) {
        return opFailed("pcie sm2 encrypt", "output buffer too small");
    }
    CodUint8* cursor = out;
    CodSize written = 0;
    if (oxiSm2CiphertextToDer(c, &cursor, &written) != 0) {
        return -1;
    }
    *outSize = written;
    return 0;
}

// Takes apart the DER form, hands its parts to the card and lets it write the plaintext straight
// into raw. rawSize brings in the room and is changed only on success. With a null raw only the
// plaintext size is given, and no private key is needed.
CodResult oxiPcieSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize, const CodUint8* enc,
                            CodSize encSize)
{
    const CodUint8* in = enc;
    CodSize left = encSize;
    if (raw == nullptr) {
        return oxiSm2GetPlainTextSizeFromDer(&in, &left, rawSize);
    }
    Sm2Record rawRec;
    // The ciphertext is one part of the encoding, so encSize more bytes are always enough for it.
    auto* c = static_cast<OxiSm2Ciphertext*>(rawRec.make(sizeof(OxiSm2Ciphertext) + encSize));
    if (c == nullptr || oxiSm2CiphertextFromDer(c, &in, &left) != 0) {
        return -1;
    }
    CodSize size = c->ciphertextSize;
    // Checked before the card is called, since the card is given no limit of room for raw.
    if (size > *rawSize) {
        return opFailed("pcie sm2 decrypt", "output buffer too small");
    }
    Sm2Record cardRec;
    auto* card = static_cast<OxiPcieECCCipher*>(cardRec.make(sizeof(OxiPcieECCCipher) + size));
    if (card == nullptr) {
        return -1;
    }
    // The DER values are 32 bytes and go into the upper halves of the card's 64-byte fields; the
    // lower halves are already zero.
    memcpy(card->x + 32, c->point.x, 32);
    memcpy(card->y + 32, c->point.y, 32);
    memcpy(card->M, c->hash, 32);
    card->L = static_cast<CodUint32>(size);
    memcpy(card->C, c->ciphertext, size);
    OxiECCrefPrivateKey priv = {};
    priv.bits = 256;
    memcpy(priv.K + 32, privateKey, 32);
    Session s;
    CodResult rc = 0;
    CodUint32 len = 0;
    // As in signing, failures set rc so that the private key is wiped on every path from here.
    if (!s.open()) {
        rc = opFailed("pcie sm2 decrypt", "open session failed");
    } else if (oxiPcieExternalDecryptEcc(s.get(), OXI_PCIE_SM2_ENCRYPT, &priv, card, raw, &len) != 0 ||
               len != size) {
        rc = opFailed("pcie sm2 decrypt", "external decrypt failed");
    }
    wipe(&priv, sizeof(priv));
    if (rc != 0) {
        return -1;
    }
    *rawSize = len;
    return 0;
}

// Asks OpenSSL about the two SM4 usages only; a usage with neither bit is accepted. With both bits
// set, both answers must be positive.
CodBool oxiPcieCheckUsage(CodUint64 usage)
{
    if ((usage & OXI_USAGE_SM4_CBC) != 0 && !oxiCryptoCheckUsage(OXI_USAGE_SM4_CBC)) {
        return COD_FALSE;
    }
    if ((usage & OXI_USAGE_SM4) != 0) {
        return oxiCryptoCheckUsage(OXI_USAGE_SM4);
    }
    return COD_TRUE;
}
