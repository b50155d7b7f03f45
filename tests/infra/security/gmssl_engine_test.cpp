// The GmSSL engine over the GmSSL stand-in (whose digests, ciphers and SM2 run on OpenSSL 3): the
// engine's wrappers, now on GmSSL's slots, give what the OpenSSL back end gives for the same
// input; SM2 signatures and ciphertexts made by one back end are accepted by the other; every
// failure carries its text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "infra/fake_home.h"
#include "infra/scoped_env.h"
#include "infra/security/openssl_cli.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"

#include "infra/security/crypto_text.h"
#include "infra/security/engine_checks.h"
namespace {

// The fake GmSSL must be in place before the engine starts, since the start is what loads it.
// OpenSSL has to be loaded too: the tests call the oxiCrypto functions directly to get the values
// to compare with. A failed ASSERT in SetUp keeps the test body from running, so no test meets a
// half-started engine.
class GmsslEngineTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        home_.install("gmssl_tlcp", "libgmssl.so.3.1");
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_GMSSL), 0);
        ASSERT_TRUE(oxiCryptoIsLoaded());
        ASSERT_EQ(codGetErrorStackDepth(), 0u);
    }

    FakeHome home_;
    OpensslCli cli_;
};

// The lengths 0, 3, 6 and 1000 matter to both users. For the digests they give empty input, less
// than one 64-byte block and many blocks; for Base64 the first three need no padding, while 1000
// leaves one byte over (333 * 3 + 1) and ends in two '='.
const std::vector<std::string> kTexts = {"", "abc", "\xE5\xAF\x86\xE7\xA0\x81", std::string(1000, 'q')};

TEST_F(GmsslEngineTest, ChoosingGmsslFillsTheTable)
{
    EXPECT_TRUE(oxiEngineIsLoaded());
    EXPECT_EQ(oxiGetEngineType(), ENCRYPT_ENGINE_GMSSL);
    EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_ENCRYPTION);
    EXPECT_EQ(oxiGetEncryptAlgoInfo(), OXI_PERSIST_SM3 | OXI_PERSIST_SM4 | OXI_USAGE_AES);
    auto* slots = reinterpret_cast<void* const*>(&gSecurityCbSet);
    // Every slot holds a function, those for DES too, although DES is not offered: the functions
    // themselves answer null below. So a filled slot does not mean a usable cipher, and the caller
    // has to look at what it returns.
    for (int i = 0; i < OXI_SECURITY_SLOT_COUNT; i++) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    EXPECT_EQ(gSecurityCbSet.sha1, oxiGmsslSha1);
    // DES is not offered; the other descriptions are distinct.
    EXPECT_EQ(oxiEvpDesCbc(), nullptr);
    EXPECT_EQ(oxiEvpDesEde3Cbc(), nullptr);
    EXPECT_EQ(oxiEvpDesEdeCbc(), nullptr);
    EXPECT_NE(oxiEvpAes128Ctr(), oxiEvpSm4Ctr());
    EXPECT_STREQ(oxiErrMessage(), "gmssl interface error");

    oxiEncryptEngineClose();
    EXPECT_FALSE(oxiGmsslIsLoaded());
    EXPECT_EQ(gSecurityCbSet.sha1, nullptr);
    EXPECT_EQ(gExtLibDef[EXT_LIB_GMSSL].handle, nullptr);
}

TEST_F(GmsslEngineTest, DigestsMatchTheOpenSslBackEnd)
{
    for (const std::string& s : kTexts) {
        expectDigestsMatchOpenSsl(s);
    }
    // Known answers of the standards for "abc".
    CodText abc = textOf("abc");
    char out[80];
    ASSERT_EQ(oxiGenSm3Hash(&abc, out), 0);
    EXPECT_STREQ(out, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    CodText none = textOf("");
    // With an empty salt the salted digest is the plain SHA-256 of the text, which lets a
    // published answer be used for it.
    ASSERT_EQ(oxiSha256TextBySalt(&abc, &none, out), 0);
    EXPECT_STREQ(out, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST_F(GmsslEngineTest, SaltsAndKeysAreFreshUpperCaseHex)
{
    CodText abc = textOf("abc");
    char digest[80];
    char salt[32];
    char again[80];
    char firstSalt[32];
    ASSERT_EQ(oxiSha256Text(&abc, digest, salt), 0);
    EXPECT_EQ(strlen(salt), 20u);
    EXPECT_EQ(strspn(salt, "0123456789ABCDEF"), 20u);
    // The salt goes back in exactly as it came out, as text. If the digest had been made with any
    // other form of it, the two digests below would differ.
    CodText saltText = textOf(salt);
    ASSERT_EQ(oxiSha256TextBySalt(&abc, &saltText, again), 0);
    EXPECT_STREQ(digest, again);
    strcpy(firstSalt, salt);
    ASSERT_EQ(oxiSm3Text(&abc, digest, salt), 0);
    EXPECT_STRNE(salt, firstSalt);
    saltText = textOf(salt);
    ASSERT_EQ(oxiSm3TextBySalt(&abc, &saltText, again), 0);
    EXPECT_STREQ(digest, again);

    char key[40];
    ASSERT_EQ(oxiAesGenKey(key), 0);
    EXPECT_EQ(strlen(key), 16u);
    ASSERT_EQ(oxiSM4GenKey(key), 0);
    EXPECT_EQ(strlen(key), 32u);
    EXPECT_EQ(strspn(key, "0123456789ABCDEF"), 32u);
    CodUint8 bytes[64] = {};
    ASSERT_EQ(oxiGenRandom(bytes, sizeof(bytes)), 0);
    EXPECT_FALSE(oxiIsBufferAllZero(bytes, sizeof(bytes)));
}

TEST_F(GmsslEngineTest, FixedIvCiphersMatchTheOpenSslBackEnd)
{
    expectFixedIvCiphersMatchOpenSsl();
    const char* key = "0123456789abcdefIGNORED";
    CodUint8 odd[20] = {};
    CodUint8 out[64];
    CodUint32 n = 0;
    EXPECT_EQ(oxiAesDecrypt(key, odd, 20, out, &n), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: invalid cipher size");
    // A broken padding block is a failure, not a shorter text.
    memset(odd, 0x5A, 16);
    // Key, IV and the 16 bytes are all fixed, so the deciphered block, and with it the broken
    // padding, is the same in every run. With random bytes about one block in 256 would end in a
    // valid padding byte and pass.
    EXPECT_EQ(oxiSM4CBCDecrypt(key, odd, 16, out, &n), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sm4 cbc decrypt, error: gmssl interface error");
}

// One pass of a cipher context in pieces; the output of every update and of the final.
std::vector<CodUint8> runContext(bool gm, OXI_EVP_CIPHER cipher, bool encrypt, const std::vector<CodUint8>& key,
                                 const CodUint8* iv, const std::vector<CodUint8>& in, CodInt32 firstPiece,
                                 bool padding)
{
    OXI_EVP_CIPHER_CTX ctx = gm ? oxiEvpCipherCtxNew() : oxiCryptoEvpCipherCtxNew();
    std::vector<CodUint8> out(in.size() + 64, 0);
    CodInt32 total = 0;
    CodInt32 n = 0;
    auto init = gm ? (encrypt ? oxiEvpEncryptInitEx : oxiEvpDecryptInitEx)
                   : (encrypt ? oxiCryptoEvpEncryptInitEx : oxiCryptoEvpDecryptInitEx);
    auto update = gm ? (encrypt ? oxiEvpEncryptUpdate : oxiEvpDecryptUpdate)
                     : (encrypt ? oxiCryptoEvpEncryptUpdate : oxiCryptoEvpDecryptUpdate);
    auto final = gm ? (encrypt ? oxiEvpEncryptFinalEx : oxiEvpDecryptFinalEx)
                    : (encrypt ? oxiCryptoEvpEncryptFinalEx : oxiCryptoEvpDecryptFinalEx);
    EXPECT_EQ(init(ctx, cipher, nullptr, key.data(), iv), 1);
    // Padding is set once init has given the context its cipher and before any data. With padding
    // off, a CBC input has to be a multiple of 16 bytes.
    EXPECT_EQ((gm ? oxiEvpCipherCtxSetPadding : oxiCryptoEvpCipherCtxSetPadding)(ctx, padding ? 1 : 0), 1);
    CodInt32 size = static_cast<CodInt32>(in.size());
    // The first piece is cut to the input: for 37 bytes, a firstPiece of 16 gives updates of 16
    // and 21, and 1000 gives one update of 37 and skips the second.
    CodInt32 first = firstPiece < size ? firstPiece : size;
    EXPECT_EQ(update(ctx, out.data(), &n, in.data(), first), 1);
    total += n;
    if (size > first) {
        EXPECT_EQ(update(ctx, out.data() + total, &n, in.data() + first, size - first), 1);
        total += n;
    }
    // The final call gives 0 for success, while init and update give 1; a check copied from one to
    // the other would take a failure for a pass.
    EXPECT_EQ(final(ctx, out.data() + total, &n), 0);
    total += n;
    (gm ? oxiEvpCipherCtxFree : oxiCryptoEvpCipherCtxFree)(ctx);
    out.resize(static_cast<size_t>(total));
    return out;
}

TEST_F(GmsslEngineTest, CipherContextsMatchTheOpenSslBackEnd)
{
    std::vector<CodUint8> key(32);
    for (size_t i = 0; i < key.size(); i++) {
        key[i] = static_cast<CodUint8>(0x30 + i);
    }
    // A binary IV with a zero byte inside: all 16 bytes count.
    const CodUint8 iv[16] = {0xF0, 0x01, 0x00, 0x7F, 0x10, 0x20, 0x30, 0x40,
                             0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xFF};
    // 37 is two blocks and 5 bytes, so the counter modes end inside a block and padded CBC has to
    // fill up to 48. The formula below peaks at 36 * 7 + 1 = 253, so no value wraps.
    std::vector<CodUint8> plain(37);
    for (size_t i = 0; i < plain.size(); i++) {
        plain[i] = static_cast<CodUint8>(i * 7 + 1);
    }
    struct Case {
        const char* name;
        OXI_EVP_CIPHER (*gm)();
        OXI_EVP_CIPHER (*ssl)();
        bool padding;
        size_t size;
    } cases[] = {
        {"aes-128-ctr", oxiGmsslEvpAes128Ctr, oxiCryptoEvpAes128Ctr, false, 37},
        {"aes-192-ctr", oxiGmsslEvpAes192Ctr, oxiCryptoEvpAes192Ctr, false, 37},
        {"aes-256-ctr", oxiGmsslEvpAes256Ctr, oxiCryptoEvpAes256Ctr, false, 37},
        {"sm4-ctr", oxiGmsslEvpSm4Ctr, oxiCryptoEvpSm4Ctr, false, 37},
        {"sm4-cbc", oxiGmsslEvpSm4Cbc, oxiCryptoEvpSm4Cbc, true, 37},
        {"aes-128-cbc", oxiGmsslEvpAes128Cbc, oxiCryptoEvpAes128Cbc, false, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CodUint8> in(plain.begin(), plain.begin() + static_cast<long>(c.size));
        // The counter modes continue one stream across pieces; the CBC forms take one piece.
        CodInt32 piece = c.padding || c.size == 32 ? 1000 : 16;
        // For the counter modes ours comes from pieces of 16 and 21 and theirs from one call with
        // all 37 bytes. Equal output shows that the counter and the place in the key stream carry
        // over between updates.
        std::vector<CodUint8> ours = runContext(true, c.gm(), true, key, iv, in, piece, c.padding);
        std::vector<CodUint8> theirs = runContext(false, c.ssl(), true, key, iv, in, 1000, c.padding);
        EXPECT_EQ(ours, theirs);
        // The OpenSSL output is deciphered on GmSSL, so the round trip does not rest on two errors
        // that cancel out in one back end. For sm4-cbc the 48 bytes have to come back as 37.
        std::vector<CodUint8> back = runContext(true, c.gm(), false, key, iv, theirs, 1000, c.padding);
        EXPECT_EQ(back, in);
    }

    // A context without a cipher routine refuses the update.
    OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
    CodUint8 out[64];
    CodInt32 n = 0;
    EXPECT_EQ(oxiEvpEncryptUpdate(ctx, out, &n, plain.data(), 16), 0);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to evp encrypt update, error: no cipher routine");
    // Under GmSSL oxiEvpDesEde3Cbc returns null, so this is an init with no cipher, and it is
    // refused here instead of at the first update.
    EXPECT_EQ(oxiEvpEncryptInitEx(ctx, oxiEvpDesEde3Cbc(), nullptr, key.data(), iv), 0);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to evp encrypt init, error: invalid cipher context");
    EXPECT_EQ(oxiEvpCipherCtxReset(ctx), 0);
    oxiEvpCipherCtxFree(ctx);
}

TEST_F(GmsslEngineTest, Base64MatchesTheOpenSslBackEnd)
{
    for (const std::string& s : kTexts) {
        std::vector<CodUint8> ours(s.size() * 2 + 8);
        std::vector<CodUint8> theirs(s.size() * 2 + 8);
        CodInt32 n = oxiEvpEncodeBlock(ours.data(), u8(s), static_cast<CodInt32>(s.size()));
        ASSERT_EQ(n, oxiCryptoEvpEncodeBlock(theirs.data(), u8(s), static_cast<CodInt32>(s.size())));
        EXPECT_EQ(ours, theirs);
        std::vector<CodUint8> back(s.size() + 8);
        CodInt32 m = oxiEvpDecodeBlock(back.data(), ours.data(), n);
        // The decoder returns the size in whole groups of three and does not take off the padding:
        // 1000 bytes come back as 1002. The caller has to know the true length, which is why only
        // s.size() bytes are compared.
        EXPECT_EQ(m, static_cast<CodInt32>((s.size() + 2) / 3 * 3));
        EXPECT_EQ(memcmp(back.data(), s.data(), s.size()), 0);
    }
    const CodUint8 bad[] = "ab$d";
    CodUint8 out[8];
    EXPECT_EQ(oxiEvpDecodeBlock(out, bad, 4), -1);
}

TEST_F(GmsslEngineTest, Sm2SignaturesCrossBetweenBackEnds)
{
    Sm2Signed s;
    sm2SignAndCrossVerify(s);
    // An ASSERT that fails in the helper does not end this test, and without the pair and the
    // signature everything below would be meaningless.
    if (HasFatalFailure()) {
        return;
    }
    // This error comes from the helper's last call, the check with another signer. It has to be
    // read before the next verification.
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: signature not matched");
    expectOpenSslSm2SignatureVerifies(s);
    // A digit added to the signature text, or a damaged one, is no signature.
    const std::string cut = s.sig.substr(0, s.sig.size() - 1);
    for (const std::string& bad : {s.sig + "0", s.sig + "A", cut + "G"}) {
        SCOPED_TRACE(bad);
        CodText b = textOf(bad);
        EXPECT_EQ(oxiSm2VerifyDigest(&s.dataText, &s.pubText, &b, &s.idText), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: signature not matched");
    }
    const char* pub = s.pub;
    const char* priv = s.priv;
    CodText& dataText = s.dataText;
    CodText& pubText = s.pubText;
    CodText& privText = s.privText;
    CodText& idText = s.idText;
    CodText& sigText = s.sigText;
    char sig[300];
    CodUint32 sigLen = sizeof(sig);

    // 128 digits of 1 have the right length and are all hexadecimal, yet the point is not on the
    // curve; signing reports this with the same text as a short key. The zero private key is
    // likewise well formed but outside the valid range.
    struct Bad {
        std::string privateKey;
        std::string publicKey;
        const char* message;
    } bads[] = {
        {priv, std::string(pub, 127), "failed to sign sm2, error: invalid public key"},
        {priv, std::string(128, '1'), "failed to sign sm2, error: invalid public key"},
        {std::string(priv, 62), pub, "failed to sign sm2, error: invalid private key"},
        {std::string(64, '0'), pub, "failed to sign sm2, error: invalid private key"},
        // Right length, but a character that is no hexadecimal digit: no key at all.
        {std::string(priv, 63) + "G", pub, "failed to sign sm2, error: invalid private key"},
        {priv, std::string(pub, 127) + "Z", "failed to sign sm2, error: invalid public key"},
    };
    for (const Bad& b : bads) {
        CodText p = textOf(b.privateKey);
        CodText q = textOf(b.publicKey);
        // sigLen goes in as the room in sig and comes back as the length, so it is set anew for
        // each call.
        sigLen = sizeof(sig);
        EXPECT_EQ(oxiSm2SignDigest(&dataText, &p, &q, &idText, sig, &sigLen), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, b.message);
    }
    sigLen = 10;
    // A null public key is allowed when signing: the failure named is the room of 10, not the key.
    EXPECT_EQ(oxiSm2SignDigest(&dataText, &privText, nullptr, &idText, sig, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign sm2, error: signature buffer too small");

    std::string shortPub(pub, 126);
    CodText shortPubText = textOf(shortPub);
    EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &shortPubText, &sigText, &idText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: invalid public key");
    std::string notHexPub = std::string(pub, 127) + "Z";
    CodText notHexPubText = textOf(notHexPub);
    EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &notHexPubText, &sigText, &idText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: invalid public key");
    std::string offCurve(128, '1');
    CodText offCurveText = textOf(offCurve);
    // Verification tells two kinds of bad public key apart, where signing uses one text: a wrong
    // length or digit is an invalid key, while a well-formed point off the curve fails when it is
    // read.
    EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &offCurveText, &sigText, &idText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: point from bytes");
    std::string tooLong(258, 'A');
    CodText tooLongText = textOf(tooLong);
    EXPECT_EQ(oxiSm2VerifyDigest(&dataText, &pubText, &tooLongText, &idText), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify sm2, error: signature not matched");
}

TEST_F(GmsslEngineTest, Sm2CiphertextsCrossBetweenBackEnds)
{
    char pubHex[160];
    char privHex[80];
    ASSERT_EQ(oxiGenSm2Key(pubHex, privHex), 0);
    std::string pub = OpensslCli::unhex(pubHex);
    std::string priv = OpensslCli::unhex(privHex);
    // The key stream comes in SM3 outputs of 32 bytes, so the sizes take part of one, exactly one,
    // and three and a bit (100 = 3 * 32 + 4).
    for (size_t size : {1u, 32u, 100u}) {
        SCOPED_TRACE(size);
        std::vector<CodUint8> enc;
        expectSm2CiphertextsCross(pub, priv, size, &enc);
        CodSize encSize = enc.size();
        std::vector<CodUint8> raw(size + 16);
        CodSize rawSize = raw.size();

        // An altered C3 is refused.
        std::vector<CodUint8> record(sizeof(OxiSm2Ciphertext) + size + 16);
        auto* cipher = reinterpret_cast<OxiSm2Ciphertext*>(record.data());
        const CodUint8* p = enc.data();
        CodSize left = encSize;
        ASSERT_EQ(oxiSm2CiphertextFromDer(cipher, &p, &left), 0);
        // One bit of the hash is flipped and nothing else, so the DER is still well formed and the
        // text still deciphers; only the comparison of the hash can refuse it.
        cipher->hash[3] ^= 1;
        std::vector<CodUint8> altered(encSize + 8);
        CodUint8* cursor = altered.data();
        CodSize written = 0;
        ASSERT_EQ(oxiSm2CiphertextToDer(cipher, &cursor, &written), 0);
        rawSize = raw.size();
        EXPECT_EQ(oxiSm2Decrypt(u8(priv), raw.data(), &rawSize, altered.data(), written), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to decrypt, error: invalid ciphertext");
    }
    std::string offCurve(64, '\x11');
    CodSize room = 200;
    CodUint8 out[200];
    EXPECT_EQ(oxiSm2Encrypt(u8(offCurve), u8(offCurve), 4, out, &room), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: invalid public key");
    std::string zeroKey(32, '\0');
    CodSize rawSize = 10;
    // out holds no ciphertext, so the error text shows that the key is checked first.
    EXPECT_EQ(oxiSm2Decrypt(u8(zeroKey), out, &rawSize, out, 100), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: invalid private key");
}

TEST_F(GmsslEngineTest, UsbKeySignatureCheck)
{
    std::string message(128, '\x42');
    UkeySignature signed_ = ukeySignature(cli_, message);
    OxiECCrefPublicKey key = signed_.key;
    OxiECCSignature sig = signed_.sig;
    // The good signature has to pass first. This also covers the openssl tool: when that fails,
    // the helper returns zeros, which are refused here and not mistaken for a good signature.
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), static_cast<CodUint32>(message.size()), &sig), 0);

    std::string other = message;
    other[5] ^= 1;
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(other), static_cast<CodUint32>(other.size()), &sig), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm2 final r' not eq r");

    // n, the order of the SM2 group, big-endian.
    const std::string order =
        OpensslCli::unhex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    struct Bad {
        bool onR;
        std::string value;
        const char* message;
    } bads[] = {
        {true, std::string(32, '\0'), "failed to encryption error: sm2 sig r is zero"},
        {true, order, "failed to encryption error: sm2 r range err"},
        {false, std::string(32, '\0'), "failed to encryption error: sm2 sig s is zero"},
        {false, std::string(32, '\xFF'), "failed to encryption error: sm2 s range err"},
    };
    for (const Bad& b : bads) {
        OxiECCSignature bad = sig;
        // The fields are 64 bytes wide with the 32-byte number in the second half, hence the
        // offset; the first half stays zero.
        memcpy((b.onR ? bad.r : bad.s) + 32, b.value.data(), 32);
        EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), static_cast<CodUint32>(message.size()), &bad), -1);
        expectError(ERR_CMM_DATA_ENCRYPTION, b.message);
    }
    // s = n - r makes t zero.
    OxiECCSignature zeroT = sig;
    // t is (r + s) mod n, so this s gives n mod n = 0. Both numbers are in range by themselves,
    // and only the check of t can refuse them.
    std::vector<CodUint8> n(order.begin(), order.end());
    int borrow = 0;
    for (int i = 31; i >= 0; i--) {
        // Subtraction byte by byte from the low end at index 31. With n's last byte 0x23 and, say,
        // 0x30 in r, d is -13: 243 is stored and 1 is borrowed from the next byte. As r is below
        // n, no borrow is left at the end.
        int d = n[static_cast<size_t>(i)] - sig.r[32 + i] - borrow;
        borrow = d < 0 ? 1 : 0;
        zeroT.s[32 + i] = static_cast<CodUint8>(d + (borrow ? 256 : 0));
    }
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), static_cast<CodUint32>(message.size()), &zeroT), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm2 t is zero");

    char text[265];
    // The file holds the struct's bytes as they lie in memory, in hexadecimal: 4 for bits and 64
    // each for x and y make 132 bytes, 264 digits and a terminator. So bits is in the byte order
    // of the machine.
    oxiConvertHex(reinterpret_cast<const CodUint8*>(&key), text, sizeof(key));
    cli_.write("ukey.pub", text);
    OxiECCrefPublicKey loaded;
    ASSERT_EQ(oxiLoadPublicKeyFile(cli_.path("ukey.pub").c_str(), &loaded), 0);
    EXPECT_EQ(memcmp(&loaded, &key, sizeof(key)), 0);
    cli_.write("short.pub", std::string(text, 200));
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("short.pub").c_str(), &loaded), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to read public key, error: not enough data in the file");
    // A character that is no hexadecimal digit is refused, not read as 0.
    std::string notHex(text);
    // Digit 7 belongs to byte 3, inside bits, so the check that bits is still 0 looks at the very
    // field with the bad digit.
    notHex[7] = 'g';
    cli_.write("bad.pub", notHex);
    OxiECCrefPublicKey untouched = {};
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("bad.pub").c_str(), &untouched), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to read public key, error: invalid hex format");
    EXPECT_EQ(untouched.bits, 0u);
}

TEST_F(GmsslEngineTest, GmsslFailuresAreReported)
{
    struct Case {
        const char* fail;
        std::function<CodResult()> op;
        const char* message;
    };
    char out[200];
    CodUint32 n = 0;
    CodUint8 bytes[32];
    Case cases[] = {
        {"rand_bytes", [&] { return oxiAesGenKey(out); }, "failed to generate random, error: gmssl interface error"},
        {"rand_bytes", [&] { return oxiGenRandom(bytes, 8); },
         "failed to generate random, error: gmssl interface error"},
        {"aes_set_encrypt_key", [&] { return oxiAesEncrypt("0123456789abcdef", bytes, 16, bytes, &n); },
         "failed to aes encrypt, error: gmssl interface error"},
        {"sm4_cbc_encrypt_init", [&] { return oxiSM4CBCEncrypt("0123456789abcdef", bytes, 16, bytes, &n); },
         "failed to sm4 cbc encrypt, error: gmssl interface error"},
        {"sm2_key_generate", [&] { return oxiGenSm2Key(out, out + 150); },
         "failed to generate sm2 key, error: gmssl interface error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        // The variable names the function that fails in the fake library. The setting ends with
        // the round, so each case has its own failing call and the key pair made after the loop
        // succeeds.
        ScopedEnv fail("ZOR_FAKE_GMSSL_FAIL", c.fail);
        EXPECT_EQ(c.op(), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, c.message);
    }
    char pub[160];
    char priv[80];
    ASSERT_EQ(oxiGenSm2Key(pub, priv), 0);
    std::string key = OpensslCli::unhex(pub);
    CodSize room = sizeof(out);
    {
        ScopedEnv fail("ZOR_FAKE_GMSSL_FAIL", "sm2_z256_rand_range");
        EXPECT_EQ(oxiSm2Encrypt(u8(key), bytes, 4, reinterpret_cast<CodUint8*>(out), &room), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to encrypt, error: sm2 range rand failed");
    }
    {
        ScopedEnv fail("ZOR_FAKE_GMSSL_FAIL", "sm2_sign_finish");
        std::string d = "x";
        CodText dt = textOf(d);
        std::string privText(priv);
        CodText pt = textOf(privText);
        std::string id = "id";
        CodText it = textOf(id);
        CodUint32 len = 160;
        EXPECT_EQ(oxiSm2SignDigest(&dt, &pt, nullptr, &it, out, &len), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign sm2, error: sm2 sign finish failed");
    }
}

using GmsslUnloadedTest = ExtLibTest;

TEST_F(GmsslUnloadedTest, WithoutGmsslEveryOperationSaysSo)
{
    NoHome noHome;
    // Without the library the engine stays closed rather than running in the clear.
    EXPECT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_GMSSL), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library gmssl");
    EXPECT_FALSE(oxiGmsslIsLoaded());
    // The load returns 0 even though GmSSL is not loaded afterwards, so its result does not say
    // whether the library can be used; oxiGmsslIsLoaded does.
    EXPECT_EQ(oxiLibGmsslInit(), 0);
    EXPECT_FALSE(oxiGmsslIsLoaded());

    char out[200];
    CodUint32 n = 0;
    CodUint8 bytes[32] = {};
    CodText t = textOf("x");
    // The rows call the GmSSL functions directly, since the table is empty and the wrappers would
    // stop earlier. Each label is the middle of the expected text; oxiGmsslSm3Text fails at the
    // random bytes for its salt, before it gets to the digest.
    struct Case {
        std::function<CodResult()> op;
        const char* label;
    } cases[] = {
        {[&] { return oxiGmsslSha256TextBySalt(&t, &t, out); }, "sha256 digest"},
        {[&] { return oxiGmsslSm3Text(&t, out, out + 100); }, "generate random"},
        {[&] { return oxiGmsslSha256Str(bytes, 4, bytes, &n); }, "gen sha256"},
        {[&] { return oxiGmsslAesEncrypt("k", bytes, 4, bytes, &n); }, "aes encrypt"},
        {[&] { return oxiGmsslSM4CBCDecrypt("k", bytes, 16, bytes, &n); }, "sm4 cbc decrypt"},
        {[&] { return oxiGmsslGenRandom(bytes, 4); }, "generate random"},
        {[&] { return oxiGmsslGenSm3Hmac(&t, &t, out); }, "sm3 hmac"},
        {[&] { return oxiGmsslGenSm2Key(out, out + 150); }, "generate sm2 key"},
        {[&] { return oxiGmsslSm2Verify(&t, &t, &t, &t); }, "verify sm2"},
        {[&] { return oxiGmsslLoadPublicKeyFile("/nonexistent", nullptr); }, "load public key"},
        {[&] { return oxiGmsslEvpEncodeBlock(bytes, bytes, 3); }, "encode base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.op(), -1);
        expectError(ERR_CMM_SECURITY_OPERATION,
                    (std::string("failed to ") + c.label + ", error: security lib not loaded").c_str());
    }
    OxiMd5Ctx ctx;
    // The MD5 calls give 1 for success and 0 for failure, so 0 here is the failure, and it carries
    // an error code of its own.
    EXPECT_EQ(oxiGmsslMd5Init(&ctx), 0);
    expectError(ERR_CMM_MD5_FAILED, "failed to calculate md5");
    EXPECT_EQ(oxiGmsslEvpSm4Cbc(), nullptr);
}

}  // namespace
