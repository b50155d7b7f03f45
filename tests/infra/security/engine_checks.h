// Checks shared by the tests of the engine's back ends: what the loaded engine's wrappers give
// equals what the OpenSSL back end gives for the same input.
#ifndef TESTS_INFRA_SECURITY_ENGINE_CHECKS_H
#define TESTS_INFRA_SECURITY_ENGINE_CHECKS_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infra/security/crypto_text.h"
#include "infra/security/openssl_cli.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"

// The salted and plain digests, SHA-1, MD5 in two pieces and HMAC-SM3 through a context.
inline void expectDigestsMatchOpenSsl(const std::string& s)
{
    SCOPED_TRACE(s.substr(0, 8));
    CodText text = textOf(s);
    std::string saltText = "0A1B2C3D4E5F60718293";
    CodText salt = textOf(saltText);
    char ours[80];
    char theirs[80];
    ASSERT_EQ(oxiSha256TextBySalt(&text, &salt, ours), 0);
    ASSERT_EQ(oxiCryptoSha256TextBySalt(&text, &salt, theirs), 0);
    EXPECT_STREQ(ours, theirs);
    ASSERT_EQ(oxiSm3TextBySalt(&text, &salt, ours), 0);
    ASSERT_EQ(oxiCryptoSm3TextBySalt(&text, &salt, theirs), 0);
    EXPECT_STREQ(ours, theirs);
    ASSERT_EQ(oxiSha256StrBySalt(s.c_str(), saltText.c_str(), ours), 0);
    ASSERT_EQ(oxiCryptoSha256StrBySalt(s.c_str(), saltText.c_str(), theirs), 0);
    EXPECT_STREQ(ours, theirs);
    ASSERT_EQ(oxiSm3StrBySalt(s.c_str(), saltText.c_str(), ours), 0);
    ASSERT_EQ(oxiCryptoSm3StrBySalt(s.c_str(), saltText.c_str(), theirs), 0);
    EXPECT_STREQ(ours, theirs);
    ASSERT_EQ(oxiGenSm3Hash(&text, ours), 0);
    ASSERT_EQ(oxiCryptoGenSm3Hash(&text, theirs), 0);
    EXPECT_STREQ(ours, theirs);
    ASSERT_EQ(oxiGenSm3Hmac(&text, &salt, ours), 0);
    ASSERT_EQ(oxiCryptoGenSm3Hmac(&text, &salt, theirs), 0);
    EXPECT_STREQ(ours, theirs);

    CodUint8 raw[32];
    CodUint8 rawTheirs[32];
    CodUint32 len = 0;
    ASSERT_EQ(oxiSha256Str(u8(s), static_cast<CodUint32>(s.size()), raw, &len), 0);
    EXPECT_EQ(len, 32u);
    ASSERT_EQ(oxiCryptoSha256Str(u8(s), static_cast<CodUint32>(s.size()), rawTheirs, &len), 0);
    EXPECT_EQ(memcmp(raw, rawTheirs, 32), 0);
    ASSERT_EQ(oxiSha1(u8(s), s.size(), raw), 0);
    ASSERT_EQ(oxiCryptoSha1(u8(s), s.size(), rawTheirs), 0);
    EXPECT_EQ(memcmp(raw, rawTheirs, 20), 0);

    OxiMd5Ctx ctx;
    ASSERT_EQ(oxiMd5Init(&ctx), 1);
    ASSERT_EQ(oxiMd5Update(&ctx, s.data(), s.size() / 2), 1);
    ASSERT_EQ(oxiMd5Update(&ctx, s.data() + s.size() / 2, s.size() - s.size() / 2), 1);
    ASSERT_EQ(oxiMd5Final(raw, &ctx), 1);
    ASSERT_EQ(oxiCryptoMd5Init(&ctx), 1);
    ASSERT_EQ(oxiCryptoMd5Update(&ctx, s.data(), s.size()), 1);
    ASSERT_EQ(oxiCryptoMd5Final(rawTheirs, &ctx), 1);
    EXPECT_EQ(memcmp(raw, rawTheirs, 16), 0);

    // HMAC-SM3 through a context equals the one-call form.
    OXI_HMAC_CTX h = nullptr;
    ASSERT_EQ(oxiSm3HmacCtxNew(&h), 0);
    ASSERT_EQ(oxiSm3HmacInitEx(h, u8(saltText), static_cast<CodUint32>(saltText.size())), 0);
    ASSERT_EQ(oxiSm3HmacUpdate(h, u8(s), static_cast<CodUint32>(s.size())), 0);
    ASSERT_EQ(oxiSm3HmacFinal(h, raw, &len), 0);
    oxiSm3HmacCtxFree(h);
    EXPECT_EQ(len, 32u);
    char hex[65];
    oxiConvertHex(raw, hex, 32);
    EXPECT_STREQ(hex, ours);
}

// AES-128-CBC (slots 0 and 1) and SM4-CBC (38 and 39) under the fixed IV for several sizes: the
// same bytes as the OpenSSL back end, and each deciphers the other's output.
inline void expectFixedIvCiphersMatchOpenSsl()
{
    const char* key = "0123456789abcdefIGNORED";
    struct Case {
        CodUint32 size;
        CodUint32 aesSize;
        CodUint32 sm4Size;
    } cases[] = {{0, 0, 16}, {5, 16, 16}, {16, 16, 32}, {20, 32, 32}, {32, 32, 48}, {33, 48, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<CodUint8> plain(c.size + 16, 0);
        for (CodUint32 i = 0; i < c.size; i++) {
            plain[i] = static_cast<CodUint8>('A' + i % 26);
        }
        std::vector<CodUint8> ours(96, 0xEE);
        std::vector<CodUint8> theirs(96, 0xEE);
        CodUint32 n = 0;
        CodUint32 m = 0;
        ASSERT_EQ(oxiAesEncrypt(key, plain.data(), c.size, ours.data(), &n), 0);
        ASSERT_EQ(oxiCryptoAesEncrypt(key, plain.data(), c.size, theirs.data(), &m), 0);
        EXPECT_EQ(n, c.aesSize);
        ASSERT_EQ(n, m);
        EXPECT_EQ(memcmp(ours.data(), theirs.data(), n), 0);
        std::vector<CodUint8> back(112, 0);
        CodUint32 backSize = 0;
        ASSERT_EQ(oxiAesDecrypt(key, theirs.data(), m, back.data(), &backSize), 0);
        EXPECT_EQ(backSize, c.size);
        EXPECT_EQ(memcmp(back.data(), plain.data(), c.size), 0);

        ASSERT_EQ(oxiSM4CBCEncrypt(key, plain.data(), c.size, ours.data(), &n), 0);
        ASSERT_EQ(oxiCryptoSM4CBCEncrypt(key, plain.data(), c.size, theirs.data(), &m), 0);
        EXPECT_EQ(n, c.sm4Size);
        ASSERT_EQ(n, m);
        EXPECT_EQ(memcmp(ours.data(), theirs.data(), n), 0);
        ASSERT_EQ(oxiSM4CBCDecrypt(key, theirs.data(), m, back.data(), &backSize), 0);
        EXPECT_EQ(backSize, c.size);
        EXPECT_EQ(memcmp(back.data(), plain.data(), c.size), 0);
        ASSERT_EQ(oxiCryptoSM4CBCDecrypt(key, ours.data(), n, back.data(), &backSize), 0);
        EXPECT_EQ(backSize, c.size);
    }
}

// An SM2 ciphertext of size bytes made by the engine deciphers under the OpenSSL back end and
// the other way round; the engine's ciphertext (DER) goes to *enc.
inline void expectSm2CiphertextsCross(const std::string& pub, const std::string& priv, size_t size,
                                      std::vector<CodUint8>* enc)
{
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; i++) {
        plain[i] = static_cast<char>('a' + i % 26);
    }
    CodSize room = 0;
    ASSERT_EQ(oxiSm2Encrypt(u8(pub), u8(plain), size, nullptr, &room), 0);
    enc->assign(room, 0);
    CodSize encSize = room;
    // An engine that meets an all-zero key stream gives up instead of drawing another k; for one
    // plain byte that is one draw in 256, so the test draws again a few times.
    CodResult rc = -1;
    for (int attempt = 0; attempt < 4 && rc != 0; attempt++) {
        encSize = room;
        rc = oxiSm2Encrypt(u8(pub), u8(plain), size, enc->data(), &encSize);
    }
    ASSERT_EQ(rc, 0);
    EXPECT_LE(encSize, room);
    EXPECT_GE(encSize + 4, room);
    enc->resize(encSize);

    std::vector<CodUint8> raw(size + 16);
    CodSize rawSize = raw.size();
    ASSERT_EQ(oxiCryptoSm2Decrypt(u8(priv), raw.data(), &rawSize, enc->data(), encSize), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()), rawSize), plain);
    std::vector<CodUint8> theirs(size + 200);
    CodSize theirsSize = theirs.size();
    ASSERT_EQ(oxiCryptoSm2Encrypt(u8(pub), u8(plain), size, theirs.data(), &theirsSize), 0);
    CodSize plainSize = 0;
    ASSERT_EQ(oxiSm2Decrypt(u8(priv), nullptr, &plainSize, theirs.data(), theirsSize), 0);
    EXPECT_EQ(plainSize, size);
    rawSize = raw.size();
    ASSERT_EQ(oxiSm2Decrypt(u8(priv), raw.data(), &rawSize, theirs.data(), theirsSize), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()), rawSize), plain);
}

// A USB key's public key and its signature of SM3(message), the key signing as it stands; the
// openssl tool stands in for the key.
struct UkeySignature {
    OxiECCrefPublicKey key = {};
    OxiECCSignature sig = {};
};

inline UkeySignature ukeySignature(const OpensslCli& cli, const std::string& message)
{
    UkeySignature out;
    std::string privateHex = "11223344556677889900AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    cli.write("key.der", OpensslCli::unhex("30310201010420" + privateHex + "a00a06082a811ccf5501822d"));
    cli.write("m.bin", message);
    if (!cli.run("pkey -inform DER -in key.der -out key.pem") ||
        !cli.run("pkey -in key.pem -pubout -outform DER -out pub.der") ||
        !cli.run("dgst -sm3 -binary -out d.bin m.bin") || !cli.run("pkeyutl -sign -inkey key.pem -in d.bin -out s.der")) {
        return out;
    }
    std::string spki = cli.read("pub.der");
    std::string xy = spki.substr(spki.size() - 64);
    std::string der = cli.read("s.der");
    OxiSm2Signature raw;
    const CodUint8* p = u8(der);
    CodSize left = der.size();
    EXPECT_EQ(oxiSm2SignatureFromDer(&raw, &p, &left), 0);
    out.key.bits = 256;
    memcpy(out.key.x + 32, xy.data(), 32);
    memcpy(out.key.y + 32, xy.data() + 32, 32);
    memcpy(out.sig.r + 32, raw.r, 32);
    memcpy(out.sig.s + 32, raw.s, 32);
    return out;
}

// A key pair made by the loaded engine and its signature over a fixed text, with the texts the
// SM2 signature tests pass around.
struct Sm2Signed {
    char pub[160];
    char priv[80];
    std::string data = "the data that is signed";
    std::string id = "1234567812345678";
    std::string other = "another signer";
    std::string sig;
    CodText dataText, pubText, privText, idText, otherId, sigText;
};

// Makes the pair and the signature: it verifies on the engine and on OpenSSL, and fails on the
// engine for another signer (the caller checks that error, whose text is the back end's).
inline void sm2SignAndCrossVerify(Sm2Signed& s)
{
    ASSERT_EQ(oxiGenSm2Key(s.pub, s.priv), 0);
    ASSERT_EQ(strlen(s.pub), 128u);
    ASSERT_EQ(strlen(s.priv), 64u);
    EXPECT_EQ(strspn(s.pub, "0123456789ABCDEF"), 128u);
    s.dataText = textOf(s.data);
    s.pubText = textOf(s.pub);
    s.privText = textOf(s.priv);
    s.idText = textOf(s.id);
    s.otherId = textOf(s.other);
    char sig[300];
    CodUint32 sigLen = sizeof(sig);
    ASSERT_EQ(oxiSm2SignDigest(&s.dataText, &s.privText, &s.pubText, &s.idText, sig, &sigLen), 0);
    EXPECT_EQ(strlen(sig), sigLen);
    s.sig.assign(sig, sigLen);
    s.sigText = textOf(s.sig);
    EXPECT_EQ(oxiSm2VerifyDigest(&s.dataText, &s.pubText, &s.sigText, &s.idText), 0);
    EXPECT_EQ(oxiCryptoSm2Verify(&s.dataText, &s.pubText, &s.sigText, &s.idText), 0);
    EXPECT_EQ(oxiSm2VerifyDigest(&s.dataText, &s.pubText, &s.sigText, &s.otherId), -1);
}

// OpenSSL's signature over the same key verifies on the engine.
inline void expectOpenSslSm2SignatureVerifies(const Sm2Signed& s)
{
    char theirs[300];
    CodUint32 theirsLen = sizeof(theirs);
    ASSERT_EQ(oxiCryptoSm2Sign(&s.dataText, &s.privText, nullptr, &s.idText, theirs, &theirsLen), 0);
    std::string theirsCopy(theirs, theirsLen);
    CodText theirsText = textOf(theirsCopy);
    EXPECT_EQ(oxiSm2VerifyDigest(&s.dataText, &s.pubText, &theirsText, &s.idText), 0);
}

#endif  // TESTS_INFRA_SECURITY_ENGINE_CHECKS_H
