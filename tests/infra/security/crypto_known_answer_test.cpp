// The OpenSSL back end through the engine's wrappers, against answers that the openssl
// command-line tool computes at test time: digests with salt, HMAC-SM3, AES and SM4 in each mode
// used, DES through the legacy provider, MD5, Base64, SM2 keys, signatures, encryption and the
// USB-key signature check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "infra/fake_home.h"
#include "infra/scoped_env.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"
#include "infra/security/openssl_cli.h"

#include "infra/security/crypto_text.h"
namespace {

// Nearly every test here follows one path: the input goes into a file in the OpensslCli working
// directory, an openssl command computes the answer from it, and the engine's result is compared
// with that answer. Where the output is random, as with signatures, SM2 ciphertext and fresh keys,
// one side produces and the other verifies, decrypts or derives. The commands share file names
// such as in.bin, out.bin, key.pem and pub.pem, so a later command overwrites what an earlier one
// left, and the SM2 tests need publicOf to have run before they name a PEM file. This constant is
// the IV that the engine's one-call AES and SM4 functions are expected to use: sixteen characters
// '7', taken as bytes.
const std::string kFixedIvHex = OpensslCli::hex("7777777777777777");
// A fixed SM2 private key; openssl derives its public key.
const std::string kPrivateHex = "11223344556677889900AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

// Starts the engine on its OpenSSL back end for each test and holds the openssl runner that
// supplies the expected values. The helpers are const although they write files, because their
// state lives on disk and not in the fixture.
class CryptoKnownAnswerTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the engine is started. A fatal failure in SetUp makes
        // gtest skip the test body, so no test runs against an engine that failed to start.
        ExtLibTest::SetUp();
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    }

    // Upper-case hex of the digest alg of data.
    std::string digest(const std::string& alg, const std::string& data) const
    {
        // Data travels through a file and not the command line, so zero bytes, quotes and
        // non-ASCII text reach openssl unchanged.
        cli_.write("in.bin", data);
        return OpensslCli::hex(cli_.output("dgst -" + alg + " -binary -out out.bin in.bin"));
    }
    // Returns the raw ciphertext, not hex, so callers compare it byte for byte with the engine's
    // buffer. With -K and -iv openssl uses the key as given, with no password derivation and no
    // salt header. Padding is on unless extra holds -nopad.
    std::string encipher(const std::string& name, const std::string& keyHex, const std::string& ivHex,
                         const std::string& data, const std::string& extra = "") const
    {
        cli_.write("in.bin", data);
        return cli_.output("enc -" + name + " -K " + keyHex + " -iv " + ivHex + " " + extra +
                           " -in in.bin -out out.bin");
    }
    // The public key (x then y, 128 upper-case hex characters) of a private key, and its PEM files.
    std::string publicOf(const std::string& privateHex) const
    {
        // ECPrivateKey { 1, the key, [0] the SM2 curve }; openssl computes the public point.
        std::string der = OpensslCli::unhex("30310201010420" + privateHex + "a00a06082a811ccf5501822d");
        // The template has fixed length bytes, so privateHex must be exactly 64 digits: 0x31 is 49
        // bytes, made of 3 for the version, 34 for the key with its tag and length, and 12 for the
        // curve. A shorter key would make the DER invalid.
        cli_.write("key.der", der);
        // The order matters, as both public forms are read from key.pem. key.pem and pub.pem stay
        // behind for the pkeyutl commands of the tests, and a later call with another key replaces
        // them.
        if (!cli_.run("pkey -inform DER -in key.der -out key.pem") ||
            !cli_.run("pkey -in key.pem -pubout -out pub.pem") ||
            !cli_.run("pkey -in key.pem -pubout -outform DER -out pub.der")) {
            // An empty string marks failure, so a caller that checks for 128 characters stops
            // before it uses missing PEM files.
            return "";
        }
        // The DER public key ends with the uncompressed point, a 04 byte and then x and y of 32
        // bytes each, so the last 64 bytes are the coordinates without that prefix.
        std::string spki = cli_.read("pub.der");
        return OpensslCli::hex(spki.substr(spki.size() - 64));
    }

    // Declared before cli_, so it is constructed first and destroyed last, and covers the whole
    // life of the openssl runner.
    NoHome noHome_;
    OpensslCli cli_;
};

TEST_F(CryptoKnownAnswerTest, DigestsWithSalt)
{
    // The cases cover an ordinary pair, an empty text, a non-ASCII text with an empty salt, and
    // 370 bytes that span several 64-byte hash blocks. None holds a zero byte, because the same
    // strings also go through the functions that take C strings.
    struct Case {
        std::string text;
        std::string salt;
    } cases[] = {
        {"password", "0AFEDC80760B2F62CDDA"},
        {"", "salt"},
        {"\xE5\xAF\x86\xE7\xA0\x81", ""},
        {std::string(300, 'x'), std::string(70, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 10));
        std::string sha = digest("sha256", c.text + c.salt);
        std::string sm3 = digest("sm3", c.text + c.salt);
        // Checks that openssl gave a real digest, 32 bytes as 64 digits, before anything is
        // compared with it.
        ASSERT_EQ(sha.size(), 64u);
        CodText text = textOf(c.text);
        CodText salt = textOf(c.salt);
        char out[80];
        // With no zero byte in the buffer beforehand, the first comparison can succeed only if the
        // function writes its own terminator after the 64 digits.
        memset(out, '#', sizeof(out));
        ASSERT_EQ(oxiSha256TextBySalt(&text, &salt, out), 0);
        EXPECT_EQ(std::string(out), sha);
        ASSERT_EQ(oxiSha256StrBySalt(c.text.c_str(), c.salt.c_str(), out), 0);
        EXPECT_EQ(std::string(out), sha);
        ASSERT_EQ(oxiSm3TextBySalt(&text, &salt, out), 0);
        EXPECT_EQ(std::string(out), sm3);
        ASSERT_EQ(oxiSm3StrBySalt(c.text.c_str(), c.salt.c_str(), out), 0);
        EXPECT_EQ(std::string(out), sm3);
        // This function takes no salt, so its answer is the digest of the text alone.
        ASSERT_EQ(oxiGenSm3Hash(&text, out), 0);
        EXPECT_EQ(std::string(out), digest("sm3", c.text));

        CodUint8 raw[40];
        CodUint32 rawLen = 0;
        ASSERT_EQ(oxiSha256Str(u8(c.text), static_cast<CodUint32>(c.text.size()), raw, &rawLen), 0);
        EXPECT_EQ(rawLen, 32u);
        // The raw digest may contain zero bytes, so the string is built with an explicit length
        // before it is turned into hex.
        EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(raw), 32)), digest("sha256", c.text));
    }
}

TEST_F(CryptoKnownAnswerTest, FreshSaltIsDigestedAfterTheText)
{
    using Fn = CodResult (*)(const CodText*, CodChar*, CodChar*);
    // Both functions have the same signature, so one loop body serves them, and alg names the
    // openssl digest to compare with.
    struct Case {
        Fn fn;
        const char* alg;
    } cases[] = {{oxiSha256Text, "sha256"}, {oxiSm3Text, "sm3"}};
    for (const Case& c : cases) {
        std::string plain = "secret";
        CodText text = textOf(plain);
        char out[80];
        char salt[32];
        char salt2[32];
        // The function picks the salt itself and hands it back, so the expected digest can be
        // computed only after the call.
        ASSERT_EQ(c.fn(&text, out, salt), 0);
        EXPECT_EQ(strlen(salt), 20u);
        EXPECT_EQ(strspn(salt, "0123456789ABCDEF"), 20u);
        // The salt enters the digest as its 20 hex characters, not as the 10 bytes they spell, and
        // it follows the text.
        EXPECT_EQ(std::string(out), digest(c.alg, plain + salt)) << c.alg;
        ASSERT_EQ(c.fn(&text, out, salt2), 0);
        // Two calls must not share a salt. Twenty hex digits carry 80 bits, so a chance repeat of
        // uniform salts is out of practical reach.
        EXPECT_STRNE(salt, salt2);
    }
}

TEST_F(CryptoKnownAnswerTest, Sha1Functions)
{
    std::string a = "first piece";
    std::string b = "and the second";
    CodUint8 out[20];
    ASSERT_EQ(oxiSha1(u8(a), a.size(), out), 0);
    EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out), 20)), digest("sha1", a));
    ASSERT_EQ(oxiSha1CalcHash(u8(b), static_cast<CodUint32>(b.size()), out), 0);
    EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out), 20)), digest("sha1", b));
    // Hashing two pieces must equal hashing their concatenation, a before b, with nothing added
    // between them.
    ASSERT_EQ(oxiSha1CalcHashMulti(u8(a), static_cast<CodUint32>(a.size()), u8(b), static_cast<CodUint32>(b.size()),
                                   out),
              0);
    EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(out), 20)), digest("sha1", a + b));

    CodText password = textOf(a);
    char scrambled[48];
    ASSERT_EQ(oxiMakeScrambledSha1(&password, scrambled), 0);
    // The scrambled form is the hex of SHA1(SHA1(password)). The inner digest is turned back into
    // 20 raw bytes before it is hashed again; hashing its 40 hex characters would give another
    // value.
    EXPECT_EQ(std::string(scrambled), digest("sha1", OpensslCli::unhex(digest("sha1", a))));
}

TEST_F(CryptoKnownAnswerTest, HmacSm3)
{
    std::string key = "hmac key";
    std::string text = "the message to authenticate";
    // The key goes to openssl as hex, so the space in it cannot split the command line.
    cli_.write("in.bin", text);
    std::string expected = OpensslCli::hex(cli_.output("mac -digest SM3 -macopt hexkey:" + OpensslCli::hex(key) +
                                                       " -binary -in in.bin -out out.bin HMAC"));
    // Without this check an openssl that produced nothing would show up later as a confusing
    // mismatch in the engine's result.
    ASSERT_EQ(expected.size(), 64u);
    CodText t = textOf(text);
    CodText k = textOf(key);
    char out[80];
    ASSERT_EQ(oxiGenSm3Hmac(&t, &k, out), 0);
    EXPECT_EQ(std::string(out), expected);

    // The same in pieces through the context slots.
    OXI_HMAC_CTX ctx = nullptr;
    ASSERT_EQ(oxiSm3HmacCtxNew(&ctx), 0);
    ASSERT_EQ(oxiSm3HmacInitEx(ctx, u8(key), static_cast<CodUint32>(key.size())), 0);
    // The 27-byte text is fed as 10 and 17 bytes, and the result has to match the one-call answer
    // however the text is cut.
    ASSERT_EQ(oxiSm3HmacUpdate(ctx, u8(text), 10), 0);
    ASSERT_EQ(oxiSm3HmacUpdate(ctx, u8(text) + 10, static_cast<CodUint32>(text.size() - 10)), 0);
    CodUint8 mac[32];
    CodUint32 macLen = 0;
    ASSERT_EQ(oxiSm3HmacFinal(ctx, mac, &macLen), 0);
    oxiSm3HmacCtxFree(ctx);
    EXPECT_EQ(macLen, 32u);
    EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(mac), 32)), expected);
}

TEST_F(CryptoKnownAnswerTest, AesCbcUnderTheFixedIv)
{
    // Only the first 16 bytes of the key text are the key.
    const std::string key = "0123456789ABCDEFtail";
    // The key is used as characters: "0123456789ABCDEF" gives 16 key bytes and is not decoded as
    // hex. The tail is there to show that extra text has no effect.
    const std::string keyHex = OpensslCli::hex(key.substr(0, 16));
    // The lengths lie below, on and just past the 16-byte block, since the zero fill differs in
    // each: 15 and 11 bytes, none, none, and 15 bytes.
    for (size_t n : {1u, 5u, 16u, 32u, 33u}) {
        SCOPED_TRACE(n);
        std::string plain;
        for (size_t i = 0; i < n; i++) {
            // Letters never end in a zero byte. The decrypting call receives no original length,
            // so it can recover n only by dropping trailing zeros, and a text that itself ended in
            // zeros could not be told from its fill.
            plain += static_cast<char>('a' + i % 26);
        }
        // Rounds up to whole blocks: 33 gives 48 / 16 * 16 = 48, while 16 gives 31 / 16 * 16 = 16,
        // so a full block gets no extra one.
        size_t rounded = (n + 15) / 16 * 16;
        // No padding block: the last block is filled with zero bytes.
        std::string expected = encipher("aes-128-cbc", keyHex, kFixedIvHex, plain + std::string(rounded - n, '\0'),
                                        "-nopad");
        std::vector<CodUint8> out(rounded + 16, 0xEE);
        CodUint32 outSize = 0;
        ASSERT_EQ(oxiAesEncrypt(key.c_str(), u8(plain), static_cast<CodUint32>(n), out.data(), &outSize), 0);
        ASSERT_EQ(outSize, rounded);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), outSize), expected);

        // Filled with 0xEE so that bytes the call leaves alone cannot pass for the expected text
        // or for zero fill.
        std::vector<CodUint8> back(rounded + 1, 0xEE);
        CodUint32 backSize = 0;
        ASSERT_EQ(oxiAesDecrypt(key.c_str(), u8(expected), outSize, back.data(), &backSize), 0);
        EXPECT_EQ(backSize, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backSize), plain);
    }
    CodUint8 out[32];
    CodUint32 outSize = 99;
    // 20 is no multiple of the 16-byte block, so the call is refused, and the output size must
    // keep its marker value of 99.
    EXPECT_EQ(oxiAesDecrypt(key.c_str(), out, 20, out, &outSize), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: invalid cipher size");
    EXPECT_EQ(outSize, 99u);
}

TEST_F(CryptoKnownAnswerTest, Sm4CbcUnderTheFixedIv)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // Although the key looks like 32 hex digits, its first 16 characters are used as the key bytes
    // themselves.
    const std::string keyHex = OpensslCli::hex(key.substr(0, 16));
    // PKCS#7 adds 1 to 16 bytes, so the ciphertexts are 16, 16, 32 and 32 bytes long. Unlike the
    // zero fill of AES above, the padding keeps the exact length, and an empty text still gives
    // one block.
    for (size_t n : {0u, 5u, 16u, 31u}) {
        SCOPED_TRACE(n);
        std::string plain(n, 'p');
        std::string expected = encipher("sm4-cbc", keyHex, kFixedIvHex, plain);
        // PKCS#7: 16 bytes give a whole padding block.
        ASSERT_EQ(expected.size(), n / 16 * 16 + 16);
        std::vector<CodUint8> out(n + 32, 0xEE);
        CodUint32 outSize = 0;
        ASSERT_EQ(oxiSM4CBCEncrypt(key.c_str(), u8(plain), static_cast<CodUint32>(n), out.data(), &outSize), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), outSize), expected);

        std::vector<CodUint8> back(expected.size() + 16);
        CodUint32 backSize = 0;
        ASSERT_EQ(oxiSM4CBCDecrypt(key.c_str(), u8(expected), static_cast<CodUint32>(expected.size()), back.data(),
                                   &backSize),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), backSize), plain);
    }
    // A last block that deciphers to a zero byte has no valid padding: a failure, not a short text.
    std::string bad = encipher("sm4-cbc", keyHex, kFixedIvHex, std::string(16, '\0'), "-nopad");
    CodUint8 back[32];
    CodUint32 backSize = 77;
    // The size must stay at 77, so a caller cannot mistake a failed call for a short plaintext.
    EXPECT_EQ(oxiSM4CBCDecrypt(key.c_str(), u8(bad), 16, back, &backSize), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_DATA_ENCRYPTION);
    codCleanError();
    EXPECT_EQ(backSize, 77u);
}

TEST_F(CryptoKnownAnswerTest, CipherContextsOfEveryCipher)
{
    // Each row pairs an engine cipher with its openssl name and its key and IV lengths in bytes.
    // legacy marks the DES rows, for which the openssl command has to load the legacy provider as
    // well.
    struct Case {
        OXI_EVP_CIPHER (*cipher)(void);
        const char* name;
        size_t keyLen;
        size_t ivLen;
        bool legacy;
    } cases[] = {
        {oxiEvpAes128Ctr, "aes-128-ctr", 16, 16, false}, {oxiEvpAes128Cbc, "aes-128-cbc", 16, 16, false},
        {oxiEvpAes192Ctr, "aes-192-ctr", 24, 16, false}, {oxiEvpAes256Ctr, "aes-256-ctr", 32, 16, false},
        {oxiEvpSm4Ctr, "sm4-ctr", 16, 16, false},        {oxiEvpSm4Cbc, "sm4-cbc", 16, 16, false},
        {oxiEvpDesCbc, "des-cbc", 8, 8, true},           {oxiEvpDesEde3Cbc, "des-ede3-cbc", 24, 8, true},
        {oxiEvpDesEdeCbc, "des-ede-cbc", 16, 8, true},
    };
    // 37 is a multiple of neither 8 nor 16, so each CBC row needs padding: 48 bytes for AES and
    // SM4, 40 for DES. The CTR rows keep 37 bytes.
    const std::string plain = "thirty-seven bytes of text to cipher.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key;
        std::string iv;
        for (size_t i = 0; i < c.keyLen; i++) {
            // The step of 7 gives distinct bytes, wrapping past 255 in the longest key. The 8-byte
            // parts of a triple-DES key therefore differ, and a mix-up of those parts would change
            // the ciphertext.
            key += static_cast<char>(0x31 + 7 * i);
        }
        for (size_t i = 0; i < c.ivLen; i++) {
            iv += static_cast<char>(0xA0 + i);
        }
        // Naming a provider on the command line stops openssl from loading the default one by
        // itself, so both are listed.
        std::string expected = encipher(c.name, OpensslCli::hex(key), OpensslCli::hex(iv), plain,
                                        c.legacy ? "-provider legacy -provider default" : "");
        ASSERT_FALSE(expected.empty());
        OXI_EVP_CIPHER cipher = c.cipher();
        ASSERT_NE(cipher, nullptr) << oxiErrMessage();
        OXI_EVP_CIPHER_CTX ctx = oxiEvpCipherCtxNew();
        ASSERT_NE(ctx, nullptr);
        std::vector<CodUint8> out(plain.size() + 32);
        CodInt32 len = 0;
        CodInt32 last = 0;
        // Success has two forms in this group: init, set-padding and update return 1, while final
        // and reset return 0. Copying a check from one to the other would invert its meaning.
        ASSERT_EQ(oxiEvpEncryptInitEx(ctx, cipher, nullptr, u8(key), u8(iv)), 1);
        ASSERT_EQ(oxiEvpCipherCtxSetPadding(ctx, 1), 1);
        ASSERT_EQ(oxiEvpEncryptUpdate(ctx, out.data(), &len, u8(plain), static_cast<CodInt32>(plain.size())), 1);
        // Final writes after the bytes that update produced. For AES-CBC the 37 bytes give 32 from
        // update and 16 from final; for CTR final adds nothing.
        ASSERT_EQ(oxiEvpEncryptFinalEx(ctx, out.data() + len, &last), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), len + last), expected);

        // The same context serves both directions, so it is reset and given key and IV again.
        // Padding is not set a second time, yet decryption must still strip it.
        ASSERT_EQ(oxiEvpCipherCtxReset(ctx), 0);
        std::vector<CodUint8> back(expected.size() + 32);
        ASSERT_EQ(oxiEvpDecryptInitEx(ctx, cipher, nullptr, u8(key), u8(iv)), 1);
        ASSERT_EQ(oxiEvpDecryptUpdate(ctx, back.data(), &len, u8(expected), static_cast<CodInt32>(expected.size())),
                  1);
        ASSERT_EQ(oxiEvpDecryptFinalEx(ctx, back.data() + len, &last), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), len + last), plain);
        oxiEvpCipherCtxFree(ctx);
    }
}

// Checked in a process of its own: once loaded, a provider stays in libcrypto.
bool desFailsWithoutTheLegacyProvider()
{
    // Asking for three ciphers in turn shows that each request fails with a reason, not just the
    // first attempt to load the provider.
    for (auto cipher : {oxiEvpDesCbc, oxiEvpDesEde3Cbc, oxiEvpDesEdeCbc}) {
        // rfind with position 0 tests for a prefix. The text after it comes from OpenSSL and may
        // vary, so it is not compared.
        if (cipher() != nullptr || codGetErrorCode() != ERR_CMM_SECURITY_OPERATION ||
            std::string(codGetLastErrorMsg()).rfind("failed to load legacy provider, error: ", 0) != 0) {
            fprintf(stderr, "unexpected: %d %s\n", codGetErrorCode(), codGetLastErrorMsg());
            return false;
        }
        // Cleared so that the next cipher has to report an error of its own.
        codCleanError();
    }
    // The other ciphers are untouched.
    return oxiEvpAes128Cbc() != nullptr;
}

// Where OpenSSL 3 has no legacy provider the DES ciphers fail with a reason.
TEST_F(CryptoKnownAnswerTest, DesWithoutTheLegacyProvider)
{
    // This style runs the test binary afresh for the child, so a provider loaded by an earlier
    // test is not inherited as it would be after a plain fork. SetUp runs again in the child
    // before the variable below is set, so the check relies on engine start-up not loading the
    // legacy provider.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir empty;
    // The result leaves the child as its exit code, since a failed expectation there would not
    // reach the parent. The empty pattern accepts any text on stderr.
    EXPECT_EXIT(
        {
            ScopedEnv modules("OPENSSL_MODULES", empty.path().c_str());
            exit(desFailsWithoutTheLegacyProvider() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CryptoKnownAnswerTest, Md5AndBase64)
{
    // Covers empty input, one whole base64 group of 3 bytes, and 1000 bytes above 0x7F, which
    // would show signed-char mistakes and need '=' padding at the end.
    for (const std::string& data : {std::string(), std::string("abc"), std::string(1000, '\xFE')}) {
        CodUint8 md5[16];
        CodUint32 len = 0;
        ASSERT_EQ(oxiMd5Str(u8(data), static_cast<CodUint32>(data.size()), md5, &len), 0);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(OpensslCli::hex(std::string(reinterpret_cast<char*>(md5), 16)), digest("md5", data));

        cli_.write("in.bin", data);
        // The -A option keeps the text on one line, as the engine's block encoder does; without it
        // openssl would break long output into lines.
        std::string expected = cli_.output("base64 -A -in in.bin -out out.bin");
        // Base64 needs 4 characters for every 3 bytes started, plus a terminator: 1000 bytes give
        // 334 * 4 = 1336, well inside 2008. The 8 leaves room for the terminator when the data is
        // empty.
        std::vector<CodUint8> out(data.size() * 2 + 8);
        CodInt32 n = oxiEvpEncodeBlock(out.data(), u8(data), static_cast<CodInt32>(data.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expected);
        // The returned count leaves out the terminator, which must follow even when the count is
        // 0.
        EXPECT_EQ(out[n], '\0');
    }
}

TEST_F(CryptoKnownAnswerTest, Sm2SignaturesBothWays)
{
    // Called for its files too: the commands below read the key.pem and pub.pem that it writes.
    std::string publicHex = publicOf(kPrivateHex);
    ASSERT_EQ(publicHex.size(), 128u);
    std::string data = "data to be signed";
    cli_.write("data.bin", data);
    CodText d = textOf(data);
    CodText priv = textOf(kPrivateHex);
    CodText pub = textOf(publicHex);
    // The signer id is hashed together with the public key ahead of the data, so both sides must
    // use the same one. The second id contains a space, hence the quotes in the commands.
    for (const std::string& id : {std::string("1234567812345678"), std::string("zordb user")}) {
        SCOPED_TRACE(id);
        CodText signer = textOf(id);
        // The public key is optional when signing. Without it the engine has to derive it from the
        // private key, and a wrong one would change the digest and fail verification.
        for (const CodText* withPublic : {static_cast<const CodText*>(&pub), static_cast<const CodText*>(nullptr)}) {
            char signature[200];
            // Holds the buffer size going in and the length of the hex text coming out, so it is
            // set again for each signature.
            CodUint32 sigLen = sizeof(signature);
            ASSERT_EQ(oxiSm2SignDigest(&d, &priv, withPublic, &signer, signature, &sigLen), 0);
            EXPECT_EQ(strlen(signature), sigLen);
            cli_.write("sig.der", OpensslCli::unhex(signature));
            // SM2 signatures use a fresh random number each time, so they cannot be compared with
            // a fixed text. With -rawin openssl hashes the data itself, including the signer-id
            // prefix.
            EXPECT_TRUE(cli_.run("pkeyutl -verify -pubin -inkey pub.pem -rawin -digest sm3 -in data.bin "
                                 "-sigfile sig.der -pkeyopt distid:'" + id + "'"));
            CodText sig = textOf(signature);
            EXPECT_EQ(oxiSm2VerifyDigest(&d, &pub, &sig, &signer), 0);
        }

        // The other way: openssl signs, the engine verifies.
        ASSERT_TRUE(cli_.run("pkeyutl -sign -inkey key.pem -rawin -digest sm3 -in data.bin -out sig2.der "
                             "-pkeyopt distid:'" + id + "'"));
        std::string sigHex = OpensslCli::hex(cli_.read("sig2.der"));
        CodText sig = textOf(sigHex);
        EXPECT_EQ(oxiSm2VerifyDigest(&d, &pub, &sig, &signer), 0);
        // Differs from the signed data only in the case of its last letter.
        std::string other = "data to be signeD";
        CodText o = textOf(other);
        EXPECT_EQ(oxiSm2VerifyDigest(&o, &pub, &sig, &signer), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_SECURITY_OPERATION);
        EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to verify digest, error: ", 0), 0u);
        codCleanError();
        // The data and key are right here, so the refusal shows that the id really takes part in
        // the digest.
        std::string wrong = id + "x";
        CodText wrongId = textOf(wrong);
        EXPECT_EQ(oxiSm2VerifyDigest(&d, &pub, &sig, &wrongId), -1);
        codCleanError();
    }
}

TEST_F(CryptoKnownAnswerTest, Sm2SignatureRefusals)
{
    std::string data = "x";
    CodText d = textOf(data);
    CodText priv = textOf(kPrivateHex);
    CodText signer = textOf("1234567812345678");
    // Two characters short of the 128 that x and y need.
    std::string shortPub(126, 'A');
    CodText pub = textOf(shortPub);
    char signature[200];
    CodUint32 sigLen = sizeof(signature);
    EXPECT_EQ(oxiSm2SignDigest(&d, &priv, &pub, &signer, signature, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign sm2, error: invalid public key");
    // 128 characters that are no point of the curve.
    std::string offCurve(128, '1');
    pub = textOf(offCurve);
    EXPECT_EQ(oxiSm2SignDigest(&d, &priv, &pub, &signer, signature, &sigLen), -1);
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to sign sm2, error: ", 0), 0u);
    codCleanError();
    // Room for the DER signature but not for its hex text.
    sigLen = 100;
    // The DER form of two 32-byte numbers takes about 70 bytes, so it fits in 100, but its hex
    // text needs about 140 characters. The call must refuse instead of cutting the text.
    EXPECT_EQ(oxiSm2SignDigest(&d, &priv, nullptr, &signer, signature, &sigLen), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to digest sign, error: signature buffer too small");
    EXPECT_EQ(oxiSm2VerifyDigest(&d, &pub, &pub, &signer), -1);
    codCleanError();
    std::string shortKey(127, 'A');
    CodText k = textOf(shortKey);
    // The same 127-character text serves as key and signature, and the message shows that the key
    // is checked first.
    EXPECT_EQ(oxiSm2VerifyDigest(&d, &k, &k, &signer), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify digest, error: invalid public key");

    // A key or signature text with a digit too many, too few or not a digit is refused, never
    // read as some other key or signature.
    const std::string key = kPrivateHex;
    // One digit missing, one too many, then two texts of the right length with a bad character.
    // The space before the last digit matters because number parsers such as strtoul skip leading
    // blanks and would accept it.
    for (const std::string& bad : {key.substr(0, 63), key + "0", key.substr(0, 62) + "G0", key.substr(0, 62) + " 1"}) {
        SCOPED_TRACE(bad);
        CodText b = textOf(bad);
        // The earlier calls may have left another value here, and a small one could cause a
        // refusal for lack of room instead of for the key.
        sigLen = sizeof(signature);
        EXPECT_EQ(oxiSm2SignDigest(&d, &b, nullptr, &signer, signature, &sigLen), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to sign sm2, error: invalid private key");
    }
    std::string pubHex = publicOf(kPrivateHex);
    CodText goodPub = textOf(pubHex);
    sigLen = sizeof(signature);
    // A valid signature is the base for the damaged ones, so each refusal below comes from the
    // damage alone.
    ASSERT_EQ(oxiSm2SignDigest(&d, &priv, nullptr, &signer, signature, &sigLen), 0);
    const std::string sig(signature, sigLen);
    const std::string cut = sig.substr(0, sig.size() - 1);
    // The first three have an odd number of digits, the fourth has the right length but a
    // character that is no hex digit, and the last is empty.
    for (const std::string& bad : {sig + "0", sig + "A", cut, cut + "g", std::string()}) {
        SCOPED_TRACE(bad);
        CodText b = textOf(bad);
        EXPECT_EQ(oxiSm2VerifyDigest(&d, &goodPub, &b, &signer), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to verify digest, error: invalid signature");
    }
    // Lower-case digits are the same bytes.
    std::string lower = sig;
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    CodText l = textOf(lower);
    EXPECT_EQ(oxiSm2VerifyDigest(&d, &goodPub, &l, &signer), 0);
}

TEST_F(CryptoKnownAnswerTest, Sm2KeyPairs)
{
    char pub[130];
    char priv[66];
    memset(pub, '#', sizeof(pub));
    memset(priv, '#', sizeof(priv));
    // The two texts come back without a terminator, so they are copied with explicit lengths below
    // and must not be passed to strlen.
    ASSERT_EQ(oxiGenSm2Key(pub, priv), 0);
    // Exactly 64 and 128 characters, nothing written after them.
    EXPECT_EQ(priv[64], '#');
    EXPECT_EQ(pub[128], '#');
    std::string privHex(priv, 64);
    std::string pubHex(pub, 128);
    EXPECT_EQ(privHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // openssl derives the public key from the generated private key, which proves that the two
    // halves belong together.
    EXPECT_EQ(publicOf(privHex), pubHex);
}

TEST_F(CryptoKnownAnswerTest, Sm2EncryptionBothWays)
{
    std::string publicHex = publicOf(kPrivateHex);
    // The encryption functions take the keys as raw bytes, 64 for the public and 32 for the
    // private, while the signature functions take hex text. No key length is passed, so the
    // buffers must have exactly these sizes.
    std::string publicKey = OpensslCli::unhex(publicHex);
    std::string privateKey = OpensslCli::unhex(kPrivateHex);
    std::string plain = "an SM2 plaintext of some length";

    std::vector<CodUint8> enc(plain.size() + 200);
    // Carries the room in the buffer into the call and the real ciphertext size out of it.
    CodSize encSize = enc.size();
    ASSERT_EQ(oxiSm2Encrypt(u8(publicKey), u8(plain), plain.size(), enc.data(), &encSize), 0);
    cli_.write("c.der", std::string(reinterpret_cast<char*>(enc.data()), encSize));
    // Encryption is randomised, so the proof is that openssl recovers the plaintext with the
    // matching private key.
    EXPECT_EQ(cli_.output("pkeyutl -decrypt -inkey key.pem -in c.der -out out.bin"), plain);

    cli_.write("p.bin", plain);
    std::string theirs = cli_.output("pkeyutl -encrypt -pubin -inkey pub.pem -in p.bin -out c2.der", "c2.der");
    ASSERT_FALSE(theirs.empty());
    std::vector<CodUint8> raw(plain.size() + 16);
    CodSize rawSize = raw.size();
    ASSERT_EQ(oxiSm2Decrypt(u8(privateKey), raw.data(), &rawSize, u8(theirs), theirs.size()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.data()), rawSize), plain);

    // openssl's ciphertext is the DER form: it reads and writes back unchanged.
    std::vector<CodUint8> record(sizeof(OxiSm2Ciphertext) + theirs.size());
    // The ciphertext length varies, so the record lives in a byte buffer: the structure plus as
    // many bytes as the whole DER text, which is longer than the ciphertext it wraps.
    auto* cipher = reinterpret_cast<OxiSm2Ciphertext*>(record.data());
    const CodUint8* p = u8(theirs);
    CodSize left = theirs.size();
    ASSERT_EQ(oxiSm2CiphertextFromDer(cipher, &p, &left), 0);
    // SM2 masks the plaintext byte by byte, so this part is exactly as long as the plaintext; the
    // point and the hash are separate fields.
    EXPECT_EQ(cipher->ciphertextSize, plain.size());
    std::string again(theirs.size(), '\0');
    // The writer takes the address of a pointer, so it gets a separate cursor, and the result is
    // read from the start of the string.
    auto* cursor = reinterpret_cast<CodUint8*>(again.data());
    CodSize written = 0;
    ASSERT_EQ(oxiSm2CiphertextToDer(cipher, &cursor, &written), 0);
    EXPECT_EQ(written, theirs.size());
    EXPECT_EQ(again, theirs);

    CodUint8 garbage[120] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The successful decryption above left the plaintext length here, so the full room is restored
    // to keep the buffer size from being the reason for the failure.
    rawSize = raw.size();
    EXPECT_EQ(oxiSm2Decrypt(u8(privateKey), raw.data(), &rawSize, garbage, sizeof(garbage)), -1);
    expectError(ERR_CMM_DATA_ENCRYPTION, "failed to encryption error: sm2 decrypt failed");
}

TEST_F(CryptoKnownAnswerTest, UsbKeySignatureOverTheDigestOfTheData)
{
    std::string publicHex = publicOf(kPrivateHex);
    std::string message = std::string(128, '\x42');
    cli_.write("m.bin", message);
    // The key signs SM3(message) as it stands, without the signer-id prefix.
    ASSERT_TRUE(cli_.run("dgst -sm3 -binary -out d.bin m.bin"));
    // Without -rawin openssl takes the 32 bytes of d.bin as the finished digest and signs them
    // directly.
    ASSERT_TRUE(cli_.run("pkeyutl -sign -inkey key.pem -in d.bin -out s.der"));
    std::string der = cli_.read("s.der");
    OxiSm2Signature raw;
    const CodUint8* p = u8(der);
    CodSize left = der.size();
    // Turns openssl's DER signature into plain r and s of 32 bytes each, the form that is copied
    // into the key's structure below.
    ASSERT_EQ(oxiSm2SignatureFromDer(&raw, &p, &left), 0);

    OxiECCrefPublicKey key = {};
    key.bits = 256;
    std::string xy = OpensslCli::unhex(publicHex);
    // The coordinate fields are 64 bytes wide and hold a 256-bit number at their end, so the value
    // starts at offset 32 and the zeros from the initialiser fill the front. Copying to offset 0
    // would give a different number.
    memcpy(key.x + 32, xy.data(), 32);
    memcpy(key.y + 32, xy.data() + 32, 32);
    OxiECCSignature sig = {};
    // r and s are right-aligned in 64-byte fields in the same way as the coordinates.
    memcpy(sig.r + 32, raw.r, 32);
    memcpy(sig.s + 32, raw.s, 32);
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), static_cast<CodUint32>(message.size()), &sig), 0);

    std::string other = message;
    // Flips a single bit of the message, which is enough to change its digest.
    other[5] ^= 1;
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(other), static_cast<CodUint32>(other.size()), &sig), -1);
    expectError(ERR_CMM_UKEY_VERIFY_SIGN, "failed to verify ukey sign error: do verify, public key is mismatch");
    OxiECCSignature zeroR = sig;
    // Zero is outside the valid range for r, and the refusal carries the same message as an
    // ordinary mismatch.
    memset(zeroR.r, 0, sizeof(zeroR.r));
    EXPECT_EQ(oxiVerifyForUkeySign(&key, u8(message), static_cast<CodUint32>(message.size()), &zeroR), -1);
    expectError(ERR_CMM_UKEY_VERIFY_SIGN, "failed to verify ukey sign error: do verify, public key is mismatch");

    // The key as the USB key writes it to a file: 132 bytes in 264 hex characters.
    char text[265];
    // The whole structure is written as hex, 4 bytes of bits and two fields of 64, so the loaded
    // key can be compared with memcmp. The text needs 264 characters and a terminator.
    oxiConvertHex(reinterpret_cast<const CodUint8*>(&key), text, sizeof(key));
    cli_.write("ukey.pub", text);
    OxiECCrefPublicKey loaded;
    ASSERT_EQ(oxiLoadPublicKeyFile(cli_.path("ukey.pub").c_str(), &loaded), 0);
    EXPECT_EQ(memcmp(&loaded, &key, sizeof(key)), 0);
    // 200 of the 264 characters: the file opens but ends too early, which gives a different error
    // from the missing file below.
    cli_.write("short.pub", std::string(text, 200));
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("short.pub").c_str(), &loaded), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to read public key, error: not enough data in the file");
    EXPECT_EQ(oxiLoadPublicKeyFile(cli_.path("absent.pub").c_str(), &loaded), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_PKEY_INIT);
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to init public key error: bio new, ", 0), 0u);
}

// Threads share the table without locks; the first DES request loads the provider once.
TEST_F(CryptoKnownAnswerTest, ThreadsShareTheEngine)
{
    std::string plain = "shared";
    std::string salt = "0123456789ABCDEF0123";
    // Computed once before the threads start, because the openssl helper reuses the same file
    // names and parallel calls would overwrite each other's input.
    const std::string expected = digest("sm3", plain + salt);
    std::vector<std::thread> threads;
    // The threads only count mismatches here, and the main thread makes the one gtest check after
    // they have ended.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; t++) {
        // The threads capture locals by reference, so they must be joined before the function
        // returns.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; i++) {
                char out[80];
                CodText text = textOf(plain);
                CodText s = textOf(salt);
                // Each of the 400 rounds hashes into a buffer of its own and also asks for a DES
                // cipher, so hashing runs alongside the loading of the provider.
                if (oxiSm3TextBySalt(&text, &s, out) != 0 || expected != out || oxiEvpDesEde3Cbc() == nullptr) {
                    wrong++;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CryptoKnownAnswerTest, RandomKeysAndNumbers)
{
    CodUint8 work[8];
    char out[300];
    // The length is in bits: 12 bits take two bytes, written as 4 digits with the unused top digit
    // 0. With 16 bits the same 4 digits are fully used.
    ASSERT_EQ(oxiGenerateRandom(work, 12, out), 0);
    EXPECT_EQ(strlen(out), 4u);
    EXPECT_EQ(out[0], '0');
    ASSERT_EQ(oxiGenerateRandom(work, 16, out), 0);
    EXPECT_EQ(strlen(out), 4u);

    // Filled with '#', so a length of 32 shows that the function ends the text itself.
    memset(out, '#', sizeof(out));
    ASSERT_EQ(oxiAuthGetRandomKey(out, 32), 0);
    EXPECT_EQ(strlen(out), 32u);
    // The buffer holds 300 characters, so the refusal comes from a limit in the function and not
    // from lack of room.
    EXPECT_EQ(oxiAuthGetRandomKey(out, 130), -1);
    codCleanError();

    // The AES key is 16 characters, as many as the AES functions above take from a key text; the
    // SM4 key comes as 32 hex digits.
    ASSERT_EQ(oxiAesGenKey(out), 0);
    EXPECT_EQ(strlen(out), 16u);
    ASSERT_EQ(oxiSM4GenKey(out), 0);
    EXPECT_EQ(strlen(out), 32u);
    EXPECT_EQ(strspn(out, "0123456789ABCDEF"), 32u);
    CodUint8 bytes[64] = {};
    ASSERT_EQ(oxiGenRandom(bytes, sizeof(bytes)), 0);
    CodUint8 zeros[64] = {};
    // Shows that the buffer was really filled: 64 random bytes are all zero with a chance of 1 in
    // 2^512.
    EXPECT_NE(memcmp(bytes, zeros, sizeof(bytes)), 0);
}

}  // namespace
