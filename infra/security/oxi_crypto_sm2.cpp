/*
 * oxi_crypto_sm2.cpp
 *    The OpenSSL back end's SM2 operations: key pairs, signatures with a signer id, encryption,
 *    and the verification of USB-key signatures over an external digest input.
 */
#include <string.h>

#include <cstring>
#include <initializer_list>

#include "error/oxi_error_base.h"
#include "security/oxi_crypto.h"
#include "security/oxi_crypto_internal.h"
#include "security/oxi_hex.h"

using namespace oxicrypto;

namespace {

// Hex characters of one 32-byte number: a private key or one coordinate of a point.
constexpr CodSize kCoordHex = 64;
constexpr CodSize kPublicHex = 128;
// Upper limit of the text accepted for signing, which gives at most 65 bytes. It bounds the stack
// buffer and is not the usual key length: a normal key has 64 characters, and the real length is
// passed on to the big number conversion.
constexpr CodSize kMaxPrivateHex = 130;
constexpr CodSize kMaxSignatureHex = 256;
// Room for the binary signature. A DER sequence of two 32-byte integers takes at most 2 + 2 * (2 +
// 33) = 72 bytes, the 33rd byte being the zero that keeps an integer positive. That is 144 hex
// characters, well within kMaxSignatureHex.
constexpr size_t kMaxDerSignature = 129;
// The control command that sets the signer id has another number from version 3.0 on. With no
// library headers included, both are written here and setSignerId chooses by the loaded version.
constexpr int kSetIdBefore3 = 4107;
constexpr int kSetIdFrom3 = 15;
constexpr int kBioSetFilename = 108;
// Two flags in one: 1 lets BIO_free close the file, 2 opens it for reading.
constexpr long kBioCloseRead = 3;
constexpr int kUkeyFileHex = 264;

// The working set of one SM2 operation; whatever is set is freed with it.
struct Sm2SignCtx {
    BIGNUM* priKey = nullptr;
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // Owned here until EVP_PKEY_assign succeeds, after which it must be null.
    // EVP_PKEY_set1_EC_KEY, in contrast, takes a reference of its own, so this pointer stays and
    // is freed as well.
    EC_KEY* ecKey = nullptr;
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_MD_CTX* mctx = nullptr;
    // Holds a group that the operation created itself. A group obtained from EC_KEY_get0_group
    // belongs to its key and must not be stored here, or it would be freed twice.
    EC_GROUP* group = nullptr;
    EC_POINT* point = nullptr;

    Sm2SignCtx() = default;
    // A copy would free the same library objects a second time.
    Sm2SignCtx(const Sm2SignCtx&) = delete;
    Sm2SignCtx& operator=(const Sm2SignCtx&) = delete;
    ~Sm2SignCtx()
    {
        // The digest context goes first because it may still point to pctx. Attaching pctx did not
        // hand it over, so it needs its own free afterwards.
        if (mctx != nullptr) {
            OXI_CRYPTO_FN(EVP_MD_CTX_free)(mctx);
        }
        if (pctx != nullptr) {
            OXI_CRYPTO_FN(EVP_PKEY_CTX_free)(pctx);
        }
        if (pkey != nullptr) {
            OXI_CRYPTO_FN(EVP_PKEY_free)(pkey);
        }
        if (ecKey != nullptr) {
            OXI_CRYPTO_FN(EC_KEY_free)(ecKey);
        }
        // The EC key and the point keep copies of these numbers, so freeing them here is right on
        // success and on failure alike.
        for (BIGNUM* bn : {priKey, x, y}) {
            if (bn != nullptr) {
                OXI_CRYPTO_FN(BN_free)(bn);
            }
        }
        if (point != nullptr) {
            OXI_CRYPTO_FN(EC_POINT_free)(point);
        }
        if (group != nullptr) {
            OXI_CRYPTO_FN(EC_GROUP_free)(group);
        }
    }
};

// A step of a signature or verification: 618 with its label and the library's text on failure.
bool step(bool ok, const char* label)
{
    // Returning ok unchanged lets callers chain steps with || or &&. The chain stops at the first
    // failure, so one error is raised, and the library's text is read before another call can add
    // to it.
    if (!ok) {
        raiseLibError(label);
    }
    return ok;
}

// Always returns false, so it can end a boolean expression. Unlike step, it reports a fixed reason
// without the library's text.
bool sm2Failed(const char* reason)
{
    COD_RAISE(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: %s", reason);
    return false;
}

// The 1.1.1 series only treats a key as SM2 when it carries the alias.
bool setAlias(EVP_PKEY* pkey, const char* label)
{
    // Every other version goes on with the key untouched.
    if (!oxiCryptoIsV111(gCbSet.cryptoVersion)) {
        return true;
    }
    if (gCbSet.EVP_PKEY_set_alias_type == nullptr) {
        raiseLacking(label);
        return false;
    }
    // This has to come before EVP_PKEY_CTX_new: the context picks its algorithm from the key's
    // type at creation, and a later alias would leave it doing plain ECDSA.
    return step(OXI_CRYPTO_FN(EVP_PKEY_set_alias_type)(pkey, kNidSm2) == 1, label);
}

bool setSignerId(EVP_PKEY_CTX* pctx, const CodText* signerId)
{
    // Version 1.1.1 gets 4107, version 3.0.0 and later get 15.
    int cmd = gCbSet.cryptoVersion < OXI_CRYPTO_VERSION_3_0_0 ? kSetIdBefore3 : kSetIdFrom3;
    // The two -1 arguments put no restriction on key type or operation. Failure can be 0 or
    // negative, hence the test for > 0. The id is hashed together with the curve and the public
    // key ahead of the message, so signer and verifier must use the same one.
    return step(OXI_CRYPTO_FN(EVP_PKEY_CTX_ctrl)(pctx, -1, -1, cmd, static_cast<int>(signerId->len),
                                                   signerId->str) > 0,
                "evp pkey ctrl set");
}

// The key, its contexts and the signer id, up to the digest context with the key context attached.
bool prepareDigestContexts(Sm2SignCtx& c, const CodText* signerId, const char* aliasLabel)
{
    // The order matters: the alias decides what kind of context is made, and the signer id must be
    // in that context before the digest init functions run, since they start the hash that
    // includes it. Whatever was created before a failure stays in c and is freed with it.
    if (!step((c.pkey = OXI_CRYPTO_FN(EVP_PKEY_new)()) != nullptr, "evp pkey new") ||
        !step(OXI_CRYPTO_FN(EVP_PKEY_set1_EC_KEY)(c.pkey, c.ecKey) == 1, "evp pkey set ec key") ||
        !setAlias(c.pkey, aliasLabel) ||
        !step((c.pctx = OXI_CRYPTO_FN(EVP_PKEY_CTX_new)(c.pkey, nullptr)) != nullptr, "evp pkey ctx new") ||
        !setSignerId(c.pctx, signerId) ||
        !step((c.mctx = OXI_CRYPTO_FN(EVP_MD_CTX_new)()) != nullptr, "evp md ctx new")) {
        return false;
    }
    // With pctx attached, the digest init works on this context and its signer id; otherwise it
    // would create a context of its own. The digest context does not become the owner.
    if (gCbSet.EVP_MD_CTX_set_pkey_ctx != nullptr) {
        OXI_CRYPTO_FN(EVP_MD_CTX_set_pkey_ctx)(c.mctx, c.pctx);
    }
    return true;
}

// An EC key on the SM2 curve holding the public point of 128 hex characters (x then y).
bool publicKeyFromHex(Sm2SignCtx& c, const CodChar* hex, const char* keyLabel, const char* pointLabel,
                      const char* setLabel)
{
    // Two characters for the "04" of an uncompressed point, 128 for the coordinates and the NUL
    // that EC_POINT_hex2point needs, 131 in all. The copy has a fixed length, so the caller must
    // have checked that hex holds 128 characters; hex itself needs no NUL.
    char text[2 + kPublicHex + 1] = "04";
    memcpy(text + 2, hex, kPublicHex);
    text[2 + kPublicHex] = '\0';
    if (!step((c.ecKey = OXI_CRYPTO_FN(EC_KEY_new_by_curve_name)(kNidSm2)) != nullptr, keyLabel)) {
        return false;
    }
    OXI_CRYPTO_FN(EC_KEY_set_conv_form)(c.ecKey, kPointUncompressed);
    const EC_GROUP* group = OXI_CRYPTO_FN(EC_KEY_get0_group)(c.ecKey);
    // Given no point to fill, the library allocates one, which c then owns. The result is null
    // when the text does not parse or the coordinates do not lie on the curve.
    c.point = OXI_CRYPTO_FN(EC_POINT_hex2point)(group, text, nullptr, nullptr);
    // A null setLabel means the caller only wants the point tested: the key is then left without a
    // public part.
    return step(c.point != nullptr, pointLabel) &&
           (setLabel == nullptr || step(OXI_CRYPTO_FN(EC_KEY_set_public_key)(c.ecKey, c.point) == 1, setLabel));
}

// An EC key on the SM2 curve from a private key, with its public point computed.
bool keyFromPrivate(Sm2SignCtx& c, const CodUint8* priv, int len, bool sign)
{
    // The flag sign selects the error style as well as the labels. Signing raises an error for the
    // step that failed, while decryption carries ok through the steps and raises one general
    // message at the end.
    const char* bnLabel = sign ? "bin to big num" : "sm2 decrypt failed";
    if ((c.priKey = OXI_CRYPTO_FN(BN_bin2bn)(priv, len, nullptr)) == nullptr) {
        return sign ? step(false, bnLabel) : sm2Failed(bnLabel);
    }
    c.ecKey = OXI_CRYPTO_FN(EC_KEY_new_by_curve_name)(kNidSm2);
    // Borrowed from the EC key and valid only as long as that key lives.
    const EC_GROUP* group = c.ecKey != nullptr ? OXI_CRYPTO_FN(EC_KEY_get0_group)(c.ecKey) : nullptr;
    bool ok = c.ecKey != nullptr;
    if (sign && !step(ok, "generate sm2 sign")) {
        return false;
    }
    ok = ok && OXI_CRYPTO_FN(EC_KEY_set_private_key)(c.ecKey, c.priKey) == 1;
    if (sign && !step(ok, "ec key set private key")) {
        return false;
    }
    // Computes the public point as private key times generator; the null arguments leave out the
    // second term. Setting a private key does not derive the public one, and signing needs it
    // because it is hashed in with the signer id.
    ok = ok && (c.point = OXI_CRYPTO_FN(EC_POINT_new)(group)) != nullptr &&
         OXI_CRYPTO_FN(EC_POINT_mul)(group, c.point, c.priKey, nullptr, nullptr, nullptr) == 1;
    if (sign && !step(ok, "ec point mul")) {
        return false;
    }
    ok = ok && OXI_CRYPTO_FN(EC_KEY_set_public_key)(c.ecKey, c.point) == 1;
    if (sign) {
        return step(ok, "ec key set public key");
    }
    return ok || sm2Failed("sm2 decrypt failed");
}

// Hexadecimal text of whole bytes, 1 to max characters.
bool isHexBytes(const CodText* text, CodSize max)
{
    // An odd length is refused because two characters make one byte: 64 characters pass, 63 do
    // not. The length tests come first, so an empty or overlong text is rejected before its
    // characters are looked at.
    return text->len != 0 && text->len <= max && text->len % 2 == 0 && oxiIsHexText(text->str, text->len);
}

// SM3 of a message through the digest functions.
bool sm3Digest(const CodUint8* msg, CodUint32 len, unsigned char* out)
{
    if (gCbSet.EVP_MD_CTX_new == nullptr || gCbSet.EVP_sm3 == nullptr) {
        return false;
    }
    EVP_MD_CTX* ctx = OXI_CRYPTO_FN(EVP_MD_CTX_new)();
    if (ctx == nullptr) {
        return false;
    }
    unsigned int n = 0;
    // The chain stops at the first failing call, and the context is freed either way. The reported
    // length must be 32, so out counts as a digest only when the result is true.
    bool ok = OXI_CRYPTO_FN(EVP_DigestInit_ex)(ctx, OXI_CRYPTO_FN(EVP_sm3)(), nullptr) == 1 &&
              OXI_CRYPTO_FN(EVP_DigestUpdate)(ctx, msg, len) == 1 &&
              OXI_CRYPTO_FN(EVP_DigestFinal_ex)(ctx, out, &n) == 1 && n == kSm3Size;
    OXI_CRYPTO_FN(EVP_MD_CTX_free)(ctx);
    return ok;
}

}  // namespace

// Both output buffers belong to the caller and receive bare characters, so their lengths have to
// be known as 64 and 128. They are written only after the whole key has been generated and its
// text checked.
CodResult oxiCryptoGenSm2Key(CodChar* publicKey, CodChar* privateKey)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("generate sm2 key");
    }
    Sm2SignCtx c;
    if ((c.ecKey = OXI_CRYPTO_FN(EC_KEY_new)()) == nullptr) {
        return raiseLibError("create new ec key");
    }
    if ((c.group = OXI_CRYPTO_FN(EC_GROUP_new_by_curve_name)(kNidSm2)) == nullptr) {
        return raiseLibError("create ec group by curve name");
    }
    if (OXI_CRYPTO_FN(EC_KEY_set_group)(c.ecKey, c.group) != 1 || OXI_CRYPTO_FN(EC_KEY_generate_key)(c.ecKey) != 1) {
        return raiseLibError("generate sm2 key");
    }
    // The library omits leading zero bytes, so this text can be shorter than 64 characters.
    char* priv = OXI_CRYPTO_FN(BN_bn2hex)(OXI_CRYPTO_FN(EC_KEY_get0_private_key)(c.ecKey));
    char* pub = OXI_CRYPTO_FN(EC_POINT_point2hex)(c.group, OXI_CRYPTO_FN(EC_KEY_get0_public_key)(c.ecKey),
                                                  OXI_CRYPTO_FN(EC_KEY_get_conv_form)(c.ecKey), nullptr);
    // Checked before copying, because the copies below have fixed sizes. A compressed point would
    // have 66 characters instead of 130 and be refused here.
    bool ok = priv != nullptr && pub != nullptr && strlen(priv) <= kCoordHex && strlen(pub) == 2 + kPublicHex;
    if (ok) {
        // Exactly 64 and 128 characters, no NUL: the private key left-padded with "0".
        size_t n = strlen(priv);
        // For a key whose first byte is zero, n is 62: two "0" characters are written, then the 62
        // digits from position 2.
        memset(privateKey, '0', kCoordHex - n);
        memcpy(privateKey + kCoordHex - n, priv, n);
        memcpy(publicKey, pub + 2, kPublicHex);
    }
    // The library allocated both strings, so they go back through its own release function, also
    // when the check failed.
    oxiFreeCryptMem(priv);
    oxiFreeCryptMem(pub);
    return ok ? 0 : raiseLibError("generate sm2 key");
}

// On entry signatureLen holds the size of the signature buffer in characters; on success it holds
// the number of hex digits written, without the NUL. The signature is the DER form printed as hex.
CodResult oxiCryptoSm2Sign(const CodText* data, const CodText* privateKey, const CodText* publicKey,
                           const CodText* signerId, CodChar* signature, CodUint32* signatureLen)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sign digest");
    }
    // A digit too many or one that is no digit would be dropped or read as 0: the text would
    // sign, under another key than its owner's, what nobody can verify.
    if (!isHexBytes(privateKey, kMaxPrivateHex)) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "sign sm2", "invalid private key");
        return -1;
    }
    // The public key is optional and is tested here only for its length and for being a point on
    // the curve. The signature itself uses the point that keyFromPrivate computes from the private
    // key.
    if (publicKey != nullptr && publicKey->str != nullptr) {
        if (publicKey->len != kPublicHex) {
            COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "sign sm2", "invalid public key");
            return -1;
        }
        Sm2SignCtx check;
        if (!publicKeyFromHex(check, publicKey->str, "sign sm2", "sign sm2", nullptr)) {
            return -1;
        }
    }
    CodUint8 priv[kMaxPrivateHex / 2];
    oxiConvertBin(privateKey->str, priv, privateKey->len);
    Sm2SignCtx c;
    bool keyed = keyFromPrivate(c, priv, static_cast<int>(privateKey->len / 2), true);
    // The key lives on in the EC key from here; the raw bytes must not stay on the stack.
    explicit_bzero(priv, sizeof(priv));
    if (!keyed || !prepareDigestContexts(c, signerId, "evp pkey set alias type") ||
        !step(OXI_CRYPTO_FN(EVP_DigestSignInit)(c.mctx, nullptr, OXI_CRYPTO_FN(EVP_sm3)(), nullptr, c.pkey) == 1,
              "digest sign init")) {
        return -1;
    }
    if (gCbSet.EVP_DigestSign == nullptr) {
        return raiseLacking("digest sign");
    }
    unsigned char der[kMaxDerSignature];
    // Tells the library how much room der has; the call then replaces it with the real length.
    size_t derLen = *signatureLen < sizeof(der) ? *signatureLen : sizeof(der);
    if (OXI_CRYPTO_FN(EVP_DigestSign)(c.mctx, der, &derLen, reinterpret_cast<const unsigned char*>(data->str),
                                      data->len) != 1) {
        return raiseLibError("digest sign");
    }
    // The hex text and its NUL must fit the caller's buffer.
    if (2 * derLen + 1 > *signatureLen) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "digest sign", "signature buffer too small");
        return -1;
    }
    toHex(der, derLen, signature);
    *signatureLen = static_cast<CodUint32>(2 * derLen);
    return 0;
}

CodResult oxiCryptoSm2Verify(const CodText* data, const CodText* publicKey, const CodText* signature,
                             const CodText* signerId)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("verify digest");
    }
    // publicKeyFromHex copies 128 characters whatever the length says, so a shorter text must be
    // stopped here.
    if (publicKey->len != kPublicHex) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "verify digest", "invalid public key");
        return -1;
    }
    // A damaged text must not pass for the signature it was: a last odd digit would be dropped.
    if (!isHexBytes(signature, kMaxSignatureHex)) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "verify digest", "invalid signature");
        return -1;
    }
    Sm2SignCtx c;
    if (!publicKeyFromHex(c, publicKey->str, "ec key new curve", "evp ecpoint to hex", "evp pkey public key") ||
        !prepareDigestContexts(c, signerId, "evp pkey set alias")) {
        return -1;
    }
    if (gCbSet.EVP_DigestVerifyInit == nullptr ||
        OXI_CRYPTO_FN(EVP_DigestVerifyInit)(c.mctx, nullptr, OXI_CRYPTO_FN(EVP_sm3)(), nullptr, c.pkey) != 1) {
        return raiseLibError("digest verify init");
    }
    // Holds the longest text that isHexBytes let through, 256 characters.
    unsigned char der[kMaxSignatureHex / 2];
    oxiConvertBin(signature->str, der, signature->len);
    size_t derLen = signature->len / 2;
    const auto* msg = reinterpret_cast<const unsigned char*>(data->str);
    int r;
    // Where the library lacks the one-call verification, the message is fed to the digest first
    // and the signature checked in a second call. Both ways leave 1 in r for a valid signature.
    if (gCbSet.supportFlag & OXI_CRYPTO_LACK_DIGEST_VERIFY) {
        r = OXI_CRYPTO_FN(EVP_DigestUpdate)(c.mctx, msg, data->len) == 1
                ? OXI_CRYPTO_FN(EVP_DigestVerifyFinal)(c.mctx, der, derLen)
                : 0;
    } else {
        r = OXI_CRYPTO_FN(EVP_DigestVerify)(c.mctx, der, derLen, msg, data->len);
    }
    // A mismatch gives 0 and other failures may be negative, so only exactly 1 counts as valid.
    return r == 1 ? 0 : raiseLibError("verify digest");
}

// The public key is 64 raw bytes, x then y, without the 04 byte. On entry outSize holds the
// capacity of out, and the library replaces it with the length of the ciphertext.
CodResult oxiCryptoSm2Encrypt(const CodUint8* publicKey, const CodUint8* raw, CodSize rawSize, CodUint8* out,
                              CodSize* outSize)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sm2 encrypt");
    }
    Sm2SignCtx c;
    bool ok = (c.group = OXI_CRYPTO_FN(EC_GROUP_new_by_curve_name)(kNidSm2)) != nullptr &&
              (c.ecKey = OXI_CRYPTO_FN(EC_KEY_new)()) != nullptr &&
              OXI_CRYPTO_FN(EC_KEY_set_group)(c.ecKey, c.group) == 1 &&
              (c.point = OXI_CRYPTO_FN(EC_POINT_new)(c.group)) != nullptr;
    // The curve has 256 bits, so each coordinate takes 32 bytes. The result is compared with 32
    // below because publicKey is read at fixed offsets.
    int half = ok ? OXI_CRYPTO_FN(EC_GROUP_get_degree)(c.group) / 8 : 0;
    ok = ok && half == 32 && (c.x = OXI_CRYPTO_FN(BN_bin2bn)(publicKey, half, nullptr)) != nullptr &&
         (c.y = OXI_CRYPTO_FN(BN_bin2bn)(publicKey + half, half, nullptr)) != nullptr &&
         OXI_CRYPTO_FN(EC_POINT_set_affine_coordinates_GFp)(c.group, c.point, c.x, c.y, nullptr) == 1 &&
         OXI_CRYPTO_FN(EC_KEY_set_public_key)(c.ecKey, c.point) == 1 &&
         (c.pkey = OXI_CRYPTO_FN(EVP_PKEY_new)()) != nullptr &&
         OXI_CRYPTO_FN(EVP_PKEY_assign)(c.pkey, kEvpPkeyEc, c.ecKey) == 1;
    // Only a successful assign moves ownership. If it failed, the pointer stays and the destructor
    // frees the key.
    if (ok) {
        c.ecKey = nullptr;  // the EVP key owns it now
    }
    ok = ok && setAlias(c.pkey, "sm2 encrypt") &&
         (c.pctx = OXI_CRYPTO_FN(EVP_PKEY_CTX_new)(c.pkey, nullptr)) != nullptr &&
         OXI_CRYPTO_FN(EVP_PKEY_encrypt_init)(c.pctx) == 1 &&
         OXI_CRYPTO_FN(EVP_PKEY_encrypt)(c.pctx, out, outSize, raw, rawSize) == 1;
    if (!ok) {
        sm2Failed("sm2 encrypt failed");
        return -1;
    }
    return 0;
}

CodResult oxiCryptoSm2Decrypt(const CodUint8* privateKey, CodUint8* raw, CodSize* rawSize, const CodUint8* enc,
                              CodSize encSize)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("sm2 decrypt");
    }
    Sm2SignCtx c;
    // Exactly 32 bytes are read, so a shorter key has to be padded on the left by the caller. On
    // failure the error has been raised already.
    if (!keyFromPrivate(c, privateKey, 32, false)) {
        return -1;
    }
    bool ok = (c.pkey = OXI_CRYPTO_FN(EVP_PKEY_new)()) != nullptr &&
              OXI_CRYPTO_FN(EVP_PKEY_assign)(c.pkey, kEvpPkeyEc, c.ecKey) == 1;
    if (ok) {
        c.ecKey = nullptr;
    }
    ok = ok && setAlias(c.pkey, "sm2 decrypt") &&
         (c.pctx = OXI_CRYPTO_FN(EVP_PKEY_CTX_new)(c.pkey, nullptr)) != nullptr &&
         OXI_CRYPTO_FN(EVP_PKEY_decrypt_init)(c.pctx) == 1 &&
         OXI_CRYPTO_FN(EVP_PKEY_decrypt)(c.pctx, raw, rawSize, enc, encSize) == 1;
    if (!ok) {
        sm2Failed("sm2 decrypt failed");
        return -1;
    }
    return 0;
}

// Returns 1 for a valid signature and 0 for everything else, without raising an error. The message
// is hashed as it is, with no signer id added, so msg must already contain whatever the signer
// hashed ahead of the text.
CodUint32 oxiCryptoSM2DoVerify(CodPointer ecKey, CodPointer ecdsaSig, const CodUint8* msg, CodUint32 len)
{
    unsigned char e[kSm3Size];
    if (!gCbSet.loaded || gCbSet.EC_GROUP_get0_order == nullptr || gCbSet.ECDSA_SIG_get0 == nullptr ||
        gCbSet.BN_is_zero == nullptr || !sm3Digest(msg, len, e)) {
        return 0;
    }
    const EC_GROUP* group = OXI_CRYPTO_FN(EC_KEY_get0_group)(ecKey);
    const EC_POINT* pub = OXI_CRYPTO_FN(EC_KEY_get0_public_key)(ecKey);
    const BIGNUM* n = group != nullptr ? OXI_CRYPTO_FN(EC_GROUP_get0_order)(group) : nullptr;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // Sets r and s to numbers that still belong to the signature; they must not be freed here.
    OXI_CRYPTO_FN(ECDSA_SIG_get0)(ecdsaSig, &r, &s);
    if (n == nullptr || pub == nullptr || r == nullptr || s == nullptr) {
        return 0;
    }
    const BIGNUM* one = OXI_CRYPTO_FN(BN_value_one)();
    // Both halves must lie between 1 and n - 1, as the SM2 standard demands before any arithmetic
    // is done.
    auto inRange = [&](const BIGNUM* v) {
        return OXI_CRYPTO_FN(BN_cmp)(v, one) >= 0 && OXI_CRYPTO_FN(BN_cmp)(v, n) < 0;
    };
    if (!inRange(r) || !inRange(s)) {
        return 0;
    }
    BN_CTX* bnCtx = OXI_CRYPTO_FN(BN_CTX_new)();
    if (bnCtx == nullptr) {
        return 0;
    }
    OXI_CRYPTO_FN(BN_CTX_start)(bnCtx);
    BIGNUM* t = OXI_CRYPTO_FN(BN_CTX_get)(bnCtx);
    BIGNUM* x1 = OXI_CRYPTO_FN(BN_CTX_get)(bnCtx);
    BIGNUM* y1 = OXI_CRYPTO_FN(BN_CTX_get)(bnCtx);
    BIGNUM* eBn = OXI_CRYPTO_FN(BN_CTX_get)(bnCtx);
    // Once one BN_CTX_get fails, the later ones return null too, so testing this last number
    // covers all five. They belong to bnCtx and are freed with it.
    BIGNUM* rr = OXI_CRYPTO_FN(BN_CTX_get)(bnCtx);
    EC_POINT* point = group != nullptr ? OXI_CRYPTO_FN(EC_POINT_new)(group) : nullptr;
    // t = (r + s) mod n, (x1, y1) = s*G + t*P, valid when (e + x1) mod n = r.
    bool valid = rr != nullptr && point != nullptr && OXI_CRYPTO_FN(BN_mod_add)(t, r, s, n, bnCtx) == 1 &&
                 !OXI_CRYPTO_FN(BN_is_zero)(t) &&
                 OXI_CRYPTO_FN(EC_POINT_mul)(group, point, s, pub, t, bnCtx) == 1 &&
                 OXI_CRYPTO_FN(EC_POINT_get_affine_coordinates_GFp)(group, point, x1, y1, bnCtx) == 1 &&
                 OXI_CRYPTO_FN(BN_bin2bn)(e, kSm3Size, eBn) != nullptr &&
                 OXI_CRYPTO_FN(BN_mod_add)(rr, eBn, x1, n, bnCtx) == 1 && OXI_CRYPTO_FN(BN_cmp)(rr, r) == 0;
    // The point was not taken from bnCtx, so it needs its own free.
    if (point != nullptr) {
        OXI_CRYPTO_FN(EC_POINT_free)(point);
    }
    OXI_CRYPTO_FN(BN_CTX_free)(bnCtx);
    return valid ? 1 : 0;
}

CodResult oxiCryptoVerifyForUkeySign(const OxiECCrefPublicKey* key, const CodUint8* data, CodUint32 len,
                                     const OxiECCSignature* signature)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("verify external");
    }
    Sm2SignCtx c;
    if (!step((c.group = OXI_CRYPTO_FN(EC_GROUP_new_by_curve_name)(kNidSm2)) != nullptr &&
                  (c.ecKey = OXI_CRYPTO_FN(EC_KEY_new)()) != nullptr &&
                  OXI_CRYPTO_FN(EC_KEY_set_group)(c.ecKey, c.group) == 1,
              "ec key set group") ||
        !step((c.point = OXI_CRYPTO_FN(EC_POINT_new)(c.group)) != nullptr, "o2i ec point_new")) {
        return -1;
    }
    // Number of bytes in a coordinate, 32 on this curve. The check that follows keeps the reads
    // below inside the fields of key.
    int half = OXI_CRYPTO_FN(EC_GROUP_get_degree)(c.group) / 8;
    if (half <= 0 || half > static_cast<int>(sizeof(key->x))) {
        return raiseLibError("ec point set affine coordinates gfp");
    }
    // Coordinates sit at the end of their fields as big-endian numbers. In a field of 64 bytes,
    // for example, the 32 bytes from offset 32 are read and the padding before them is skipped.
    if (!step((c.x = OXI_CRYPTO_FN(BN_bin2bn)(key->x + sizeof(key->x) - half, half, nullptr)) != nullptr &&
                  (c.y = OXI_CRYPTO_FN(BN_bin2bn)(key->y + sizeof(key->y) - half, half, nullptr)) != nullptr &&
                  OXI_CRYPTO_FN(EC_POINT_set_affine_coordinates_GFp)(c.group, c.point, c.x, c.y, nullptr) == 1,
              "ec point set affine coordinates gfp") ||
        !step(OXI_CRYPTO_FN(EC_KEY_set_public_key)(c.ecKey, c.point) == 1, "ec point set public key")) {
        return -1;
    }
    ECDSA_SIG* sig = OXI_CRYPTO_FN(ECDSA_SIG_new)();
    if (sig == nullptr) {
        COD_RAISE(ERR_CMM_UKEY_VERIFY_SIGN, "failed to verify ukey sign error: %s, %s", "ecdsa sig new",
                  oxiCryptoErrMessage());
        return -1;
    }
    // The whole field is converted, as leading zero bytes do not change a big-endian number.
    BIGNUM* r = OXI_CRYPTO_FN(BN_bin2bn)(signature->r, sizeof(signature->r), nullptr);
    BIGNUM* s = OXI_CRYPTO_FN(BN_bin2bn)(signature->s, sizeof(signature->s), nullptr);
    const char* reason = nullptr;
    if (gCbSet.ECDSA_SIG_set0 == nullptr) {
        reason = "the minimum version of crypto required is 1.1.0";
    } else if (r == nullptr || s == nullptr || OXI_CRYPTO_FN(ECDSA_SIG_set0)(sig, r, s) != 1) {
        reason = oxiCryptoErrMessage();
    }
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. Each path that sets a reason leaves
    // them with this function, so they are freed one by one before the signature.
    if (reason != nullptr) {
        for (BIGNUM* bn : {r, s}) {
            if (bn != nullptr) {
                OXI_CRYPTO_FN(BN_free)(bn);
            }
        }
        OXI_CRYPTO_FN(ECDSA_SIG_free)(sig);
        COD_RAISE(ERR_CMM_UKEY_VERIFY_SIGN, "failed to verify ukey sign error: %s, %s", "ecdsa sig set", reason);
        return -1;
    }
    CodUint32 valid = oxiCryptoSM2DoVerify(c.ecKey, sig, data, len);
    // This frees r and s as well, since the signature owns them by now.
    OXI_CRYPTO_FN(ECDSA_SIG_free)(sig);
    if (valid != 1) {
        COD_RAISE(ERR_CMM_UKEY_VERIFY_SIGN, "failed to verify ukey sign error: %s, %s", "do verify",
                  "public key is mismatch");
        return -1;
    }
    return 0;
}

// Reads the key as 264 hex characters holding the byte image of the struct. The key is written in
// the last step, so it keeps its old content when an earlier one fails.
CodResult oxiCryptoLoadPublicKeyFile(const CodChar* path, OxiECCrefPublicKey* key)
{
    if (!gCbSet.loaded) {
        return raiseNotLoaded("load public key");
    }
    BIO* bio = OXI_CRYPTO_FN(BIO_new)(OXI_CRYPTO_FN(BIO_s_file)());
    if (bio == nullptr ||
        OXI_CRYPTO_FN(BIO_ctrl)(bio, kBioSetFilename, kBioCloseRead, const_cast<CodChar*>(path)) <= 0) {
        COD_RAISE(ERR_CMM_PKEY_INIT, "failed to init public key error: %s, %s", "bio new", oxiCryptoErrMessage());
        if (bio != nullptr) {
            OXI_CRYPTO_FN(BIO_free)(bio);
        }
        return -1;
    }
    // Not NUL-terminated; got says how much of it is filled.
    char hex[kUkeyFileHex];
    int got = 0;
    // One read may deliver less than was asked for, so reading goes on until the buffer is full or
    // the file ends or fails. Anything after the first 264 characters is ignored.
    while (got < kUkeyFileHex) {
        int n = OXI_CRYPTO_FN(BIO_read)(bio, hex + got, kUkeyFileHex - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    OXI_CRYPTO_FN(BIO_free)(bio);
    // A short file would leave part of the key unwritten.
    if (got < kUkeyFileHex) {
        COD_RAISE(ERR_CMM_SECURITY_OPERATION, "failed to %s, error: %s", "read public key",
                  "not enough data in the file");
        return -1;
    }
    // The copy below fills the struct byte for byte, so a changed field or added padding has to
    // stop the build.
    static_assert(sizeof(OxiECCrefPublicKey) == kUkeyFileHex / 2, "132 bytes, no padding");
    CodUint8 bytes[kUkeyFileHex / 2];
    oxiConvertBin(hex, bytes, kUkeyFileHex);
    memcpy(key, bytes, sizeof(bytes));
    return 0;
}
