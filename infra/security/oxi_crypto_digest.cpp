/*
 * oxi_crypto_digest.cpp
 *    The OpenSSL back end's digests (SHA-256, SM3, SHA-1, MD5 of a string), HMAC-SM3 and random
 *    bytes and keys.
 */
#include <string.h>

#include <cstring>

#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_crypto_internal.h"

using namespace oxicrypto;

namespace {

// Written as hex this is 20 characters, the length hexDigestWithNewSalt feeds to the digest.
constexpr int kSaltBytes = 10;

// One piece of a digest input.
struct Piece {
    // Borrowed, not copied: the memory must stay valid until the digest call returns.
    const void* data;
    size_t len;
};

// Feeds the pieces in order into one running hash, so the result equals the digest of their
// concatenation without a joined buffer. It has the same signature as sm3Of, which lets hexDigest
// take either.
CodResult sha256Of(const Piece* pieces, size_t count, unsigned char* digest)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("gen sha256");
    }
    // The library's state lives on the stack, so the early returns have nothing to free.
    OpaqueRecord ctx;
    if (OXI_CRYPTO_FN(SHA256_Init)(&ctx) != 1) {
        return raiseLibError("init sha256");
    }
    for (size_t i = 0; i < count; i++) {
        if (OXI_CRYPTO_FN(SHA256_Update)(&ctx, pieces[i].data, pieces[i].len) != 1) {
            return raiseLibError("update sha256");
        }
    }
    if (OXI_CRYPTO_FN(SHA256_Final)(digest, &ctx) != 1) {
        return raiseLibError("final sha256");
    }
    return 0;
}

// Goes through the EVP interface with a heap context, so every step after the allocation folds
// into ok and leaves by one exit that frees it.
CodResult sm3Of(const Piece* pieces, size_t count, unsigned char* digest)
{
    constexpr const char* kLabel = "generate sm3 hash";
    if (!gCbSet.loaded) {
        return raiseNotLoaded(kLabel);
    }
    // SM3 is optional in libcrypto builds, so its entries are tested separately from the loaded
    // flag.
    if (gCbSet.EVP_MD_CTX_new == nullptr || gCbSet.EVP_sm3 == nullptr) {
        return raiseLacking(kLabel);
    }
    EVP_MD_CTX* ctx = OXI_CRYPTO_FN(EVP_MD_CTX_new)();
    if (ctx == nullptr) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", kLabel, "ctx is invalid");
        return -1;
    }
    bool ok = OXI_CRYPTO_FN(EVP_DigestInit_ex)(ctx, OXI_CRYPTO_FN(EVP_sm3)(), nullptr) == 1;
    for (size_t i = 0; ok && i < count; i++) {
        ok = OXI_CRYPTO_FN(EVP_DigestUpdate)(ctx, pieces[i].data, pieces[i].len) == 1;
    }
    unsigned int len = 0;
    // A digest of any other length counts as a failure, since callers go on to use kSm3Size bytes.
    ok = ok && OXI_CRYPTO_FN(EVP_DigestFinal_ex)(ctx, digest, &len) == 1 && len == kSm3Size;
    OXI_CRYPTO_FN(EVP_MD_CTX_free)(ctx);
    return ok ? 0 : raiseLibError(kLabel);
}

using DigestFn = CodResult (*)(const Piece*, size_t, unsigned char*);

// Hashes a followed by b and writes the result as hex, 64 characters for the 32-byte digests. On
// failure out is not written.
CodResult hexDigest(DigestFn fn, Piece a, Piece b, CodChar* out)
{
    // One buffer size suits both digest functions because SHA-256 and SM3 each produce 32 bytes.
    unsigned char digest[kSha256Size];
    Piece pieces[] = {a, b};
    if (fn(pieces, 2, digest) != 0) {
        return -1;
    }
    toHex(digest, sizeof(digest), out);
    return 0;
}

// A fresh salt of 10 random bytes as 20 hex characters, then hex of digest(text || salt).
CodResult hexDigestWithNewSalt(DigestFn fn, const CodText* text, CodChar* digest, CodChar* salt)
{
    unsigned char bytes[kSaltBytes];
    // Without random bytes the call stops here, before salt or digest is written.
    if (randomBytes(bytes, kSaltBytes) != 0) {
        return -1;
    }
    toHex(bytes, kSaltBytes, salt);
    // The salt enters the hash as its 20 hex characters, not as the 10 raw bytes. Passing the
    // stored salt text to the matching BySalt function therefore gives the same digest again.
    return hexDigest(fn, {text->str, text->len}, {salt, 2 * kSaltBytes}, digest);
}

// Once a step fails, ok skips the remaining ones and a single error is raised at the end.
CodResult sha1Of(const Piece* pieces, size_t count, unsigned char* digest)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sha1");
    }
    OpaqueRecord ctx;
    bool ok = OXI_CRYPTO_FN(SHA1_Init)(&ctx) == 1;
    for (size_t i = 0; ok && i < count; i++) {
        ok = OXI_CRYPTO_FN(SHA1_Update)(&ctx, pieces[i].data, pieces[i].len) == 1;
    }
    ok = ok && OXI_CRYPTO_FN(SHA1_Final)(digest, &ctx) == 1;
    return ok ? 0 : raiseLibError("sha1");
}

// count random bytes as hex: the keys and salts of the engine.
CodResult randomHex(int count, CodChar* out)
{
    // Bounds count at 64, which is not checked here; callers pass 8, 16 or at most 64, the last
    // held by the limit in oxiAuthGetRandomKey.
    unsigned char bytes[64];
    if (randomBytes(bytes, count) != 0) {
        return -1;
    }
    toHex(bytes, static_cast<size_t>(count), out);
    // These bytes are keys: only the caller's copy may outlive the call.
    explicit_bzero(bytes, sizeof(bytes));
    return 0;
}

}  // namespace

namespace oxicrypto {

// The common source of salts, keys and random numbers here. A count of zero or less succeeds
// without touching out, so callers must rule out sizes that would turn negative as an int.
CodResult randomBytes(unsigned char* out, int count)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("generate random");
    }
    if (count > 0 && OXI_CRYPTO_FN(RAND_bytes)(out, count) != 1) {
        return raiseLibError("generate random");
    }
    return 0;
}

}  // namespace oxicrypto

// Recomputes a salted digest for comparison with a stored one. Both lengths are explicit, so zero
// bytes inside the text are hashed too.
CodResult oxiCryptoSha256TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest(sha256Of, {plain->str, plain->len}, {salt->str, salt->len}, out);
}

CodResult oxiCryptoSha256Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return hexDigestWithNewSalt(sha256Of, text, digest, salt);
}

// Lengths come from strlen, so both arguments must be zero-terminated and hashing stops at the
// first zero byte.
CodResult oxiCryptoSha256StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest(sha256Of, {plain, strlen(plain)}, {salt, strlen(salt)}, out);
}

// Gives the raw 32 bytes, not hex and without a salt; outLen is set only on success.
CodResult oxiCryptoSha256Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen)
{
    Piece piece = {data, len};
    if (sha256Of(&piece, 1, out) != 0) {
        return -1;
    }
    *outLen = kSha256Size;
    return 0;
}

CodResult oxiCryptoSm3TextBySalt(const CodText* plain, const CodText* salt, CodChar* out)
{
    return hexDigest(sm3Of, {plain->str, plain->len}, {salt->str, salt->len}, out);
}

// The salt is made here and returned beside the digest; the caller has to keep both, or the digest
// cannot be computed again.
CodResult oxiCryptoSm3Text(const CodText* text, CodChar* digest, CodChar* salt)
{
    return hexDigestWithNewSalt(sm3Of, text, digest, salt);
}

CodResult oxiCryptoSm3StrBySalt(const CodChar* plain, const CodChar* salt, CodChar* out)
{
    return hexDigest(sm3Of, {plain, strlen(plain)}, {salt, strlen(salt)}, out);
}

// Unsalted, so equal texts give equal digests. The result is hex, 64 characters.
CodResult oxiCryptoGenSm3Hash(const CodText* text, CodChar* out)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sm3 hash");
    }
    unsigned char digest[kSm3Size];
    Piece piece = {text->str, text->len};
    if (sm3Of(&piece, 1, digest) != 0) {
        return -1;
    }
    toHex(digest, sizeof(digest), out);
    return 0;
}

// Uses libcrypto's one-call SHA1, which reports failure as a null pointer rather than 0. The
// output is 20 raw bytes.
CodResult oxiCryptoSha1(const CodUint8* data, CodSize len, CodUint8* out)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sha1");
    }
    if (OXI_CRYPTO_FN(SHA1)(data, len, out) == nullptr) {
        return raiseLibError("sha1");
    }
    return 0;
}

// Same digest as oxiCryptoSha1, but computed through the init, update and final steps shared with
// the two-buffer form below.
CodResult oxiSha1CalcHash(const CodUint8* data, CodUint32 len, CodUint8* out)
{
    Piece piece = {data, len};
    return sha1Of(&piece, 1, out);
}

// Equals the SHA-1 of data1 directly followed by data2, sparing the caller a joined copy.
CodResult oxiSha1CalcHashMulti(const CodUint8* data1, CodUint32 len1, const CodUint8* data2, CodUint32 len2,
                               CodUint8* out)
{
    Piece pieces[] = {{data1, len1}, {data2, len2}};
    return sha1Of(pieces, 2, out);
}

// Writes hex of SHA-1(SHA-1(password)), 40 characters. The second round hashes the 20 raw bytes of
// the first, not their hex form.
CodResult oxiMakeScrambledSha1(const CodText* password, CodChar* out)
{
    unsigned char once[kSha1Size];
    unsigned char twice[kSha1Size];
    Piece first = {password->str, password->len};
    Piece second = {once, sizeof(once)};
    // The || keeps the second hash from running on an unfilled buffer if the first fails. The
    // result is held in rc rather than returned at once, so that the wiping below happens on
    // failure as well.
    CodResult rc = sha1Of(&first, 1, once) != 0 || sha1Of(&second, 1, twice) != 0 ? -1 : 0;
    if (rc == 0) {
        toHex(twice, sizeof(twice), out);
    }
    // SHA-1 of the password is what the scheme's answer hides; leave no copy on the stack.
    explicit_bzero(once, sizeof(once));
    explicit_bzero(twice, sizeof(twice));
    return rc;
}

CodResult oxiMd5Str(const CodUint8* data, CodUint32 len, CodUint8* out, CodUint32* outLen)
{
    if (!gCbSet.loaded) {
        COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", "md5 failed");
        return -1;
    }
    OxiMd5Ctx ctx;
    // The steps run left to right and stop at the first that does not answer 1, leaving outLen
    // unset.
    if (oxiCryptoMd5Init(&ctx) != 1 || oxiCryptoMd5Update(&ctx, data, len) != 1 || oxiCryptoMd5Final(out, &ctx) != 1) {
        return -1;
    }
    *outLen = 16;
    return 0;
}

CodResult oxiCryptoGenRandom(CodUint8* buf, CodUint32 count)
{
    // A larger count would become negative in the cast, and randomBytes would then report success
    // with the buffer unfilled.
    if (count > 0x7FFFFFFF) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "generate random", "count too large");
        return -1;
    }
    return randomBytes(buf, static_cast<int>(count));
}

// Eight random bytes become 16 hex characters, which is just the 16 bytes that the AES functions
// take from a key.
CodResult oxiCryptoAesGenKey(CodChar* key)
{
    return randomHex(8, key);
}

// Sixteen random bytes give 32 hex characters, so key needs room for twice the byte count.
CodResult oxiCryptoSM4GenKey(CodChar* key)
{
    return randomHex(16, key);
}

CodResult oxiGenerateSm4Key(CodChar* out)
{
    return randomHex(16, out);
}

CodResult oxiAuthGetRandomKey(CodChar* out, CodUint32 len)
{
    // len counts hex characters: 128 of them come from 64 bytes, the whole buffer of randomHex.
    if (len > 128) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "generate random", "key too long");
        return -1;
    }
    // An odd len is rounded down, so 33 yields 32 characters.
    return randomHex(static_cast<int>(len / 2), out);
}

// Produces a random number below 2 to the power of bits, as big-endian hex. work is the caller's
// scratch space of at least the rounded-up byte count, and it still holds the raw number
// afterwards.
CodResult oxiGenerateRandom(CodUint8* work, CodUint32 bits, CodChar* out)
{
    // Rounds up to whole bytes, in 64 bits so that adding 7 cannot wrap for the largest values.
    // The quotient is at most 0x20000000 and fits an int.
    CodUint32 bytes = static_cast<CodUint32>((static_cast<CodUint64>(bits) + 7) / 8);
    if (randomBytes(work, static_cast<int>(bytes)) != 0) {
        return -1;
    }
    // Clears the surplus high bits of the leading byte. For 12 bits, 2 bytes are drawn and the
    // mask is 0x0F, leaving 4 + 8 random bits and a first hex digit of 0. A multiple of 8 needs no
    // mask.
    if (bits % 8 != 0) {
        work[0] &= static_cast<CodUint8>((1u << (bits % 8)) - 1);
    }
    toHex(work, bytes, out);
    return 0;
}

// First step of the HMAC sequence: new, init, any number of updates, final, free. The caller owns
// the context and must free it on failure paths too.
CodResult oxiCryptoSm3HmacCtxNew(OXI_HMAC_CTX* ctx)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("new hmac ctx");
    }
    if (gCbSet.HMAC_CTX_new == nullptr) {
        return raiseLacking("new hmac ctx");
    }
    *ctx = OXI_CRYPTO_FN(HMAC_CTX_new)();
    return *ctx != nullptr ? 0 : raiseLibError("new hmac ctx");
}

CodResult oxiCryptoSm3HmacInitEx(OXI_HMAC_CTX ctx, const CodUint8* key, CodUint32 keyLen)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("init_ex hmac");
    }
    if (gCbSet.EVP_sm3 == nullptr) {
        return raiseLacking("init_ex hmac");
    }
    // The length is tested before the cast to int, and the || makes sure an oversized key never
    // reaches libcrypto.
    if (keyLen > 0x7FFFFFFF ||
        OXI_CRYPTO_FN(HMAC_Init_ex)(ctx, key, static_cast<int>(keyLen), OXI_CRYPTO_FN(EVP_sm3)(), nullptr) != 1) {
        return raiseLibError("init_ex hmac");
    }
    return 0;
}

// May be called repeatedly; the MAC covers the pieces joined in call order.
CodResult oxiCryptoSm3HmacUpdate(OXI_HMAC_CTX ctx, const CodUint8* data, CodUint32 len)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("update hmac");
    }
    return OXI_CRYPTO_FN(HMAC_Update)(ctx, data, len) == 1 ? 0 : raiseLibError("update hmac");
}

// out must have room for a full SM3 MAC of 32 bytes. outLen is set only on success.
CodResult oxiCryptoSm3HmacFinal(OXI_HMAC_CTX ctx, CodUint8* out, CodUint32* outLen)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("final hmac");
    }
    unsigned int len = 0;
    if (OXI_CRYPTO_FN(HMAC_Final)(ctx, out, &len) != 1) {
        return raiseLibError("final hmac");
    }
    *outLen = len;
    return 0;
}

void oxiCryptoSm3HmacCtxFree(OXI_HMAC_CTX ctx)
{
    // Tests the function entry itself rather than the loaded flag, and accepts a null context as
    // nothing to do.
    if (gCbSet.HMAC_CTX_free != nullptr && ctx != nullptr) {
        OXI_CRYPTO_FN(HMAC_CTX_free)(ctx);
    }
}

// Runs the whole HMAC sequence over one text and writes the MAC as hex.
CodResult oxiCryptoGenSm3Hmac(const CodText* text, const CodText* key, CodChar* out)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sm3 hmac");
    }
    OXI_HMAC_CTX ctx = nullptr;
    if (oxiCryptoSm3HmacCtxNew(&ctx) != 0) {
        return -1;
    }
    unsigned char mac[kSm3Size];
    CodUint32 len = 0;
    // The chain stops at the first failing step, which has already raised its own error, so
    // nothing further is raised below.
    bool ok = oxiCryptoSm3HmacInitEx(ctx, reinterpret_cast<const CodUint8*>(key->str), key->len) == 0 &&
              oxiCryptoSm3HmacUpdate(ctx, reinterpret_cast<const CodUint8*>(text->str), text->len) == 0 &&
              oxiCryptoSm3HmacFinal(ctx, mac, &len) == 0;
    // Freed before ok is examined, so a failed step does not leak the context.
    oxiCryptoSm3HmacCtxFree(ctx);
    if (!ok) {
        return -1;
    }
    toHex(mac, len, out);
    return 0;
}
