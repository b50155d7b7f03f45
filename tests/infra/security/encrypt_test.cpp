// The symmetric encryption manager against the openssl tool: every algorithm number enciphers
// to the tool's bytes and back, and its errors leave the manager usable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "infra/fake_home.h"
#include "infra/security/openssl_cli.h"
#include "security/oxi_encrypt.h"
#include "security/oxi_engine.h"

namespace {

// Compares the encryption manager with the openssl tool on the same key, IV and input. Each row of
// kServed links an algorithm number to a tool cipher; toolCipher produces the expected bytes,
// while encrypt and decrypt wrap the manager's calls and turn an error into the text <failed>. The
// engine has to be started before encrInit, or the manager gets no cipher context; the second
// fixture leaves the engine out to test just that. A call may lower the key size stored in the
// manager, so tests set the key again before an algorithm that needs a longer one.
struct AlgoCase {
    CodUint8 algo;
    const char* tool;  // openssl enc cipher name
    size_t ivLen;
    bool padded;
    bool legacy;
    size_t block;  // inputs must be whole blocks when not padded; 1 for CTR
};

// Rows that share a tool name differ only in padding. The legacy flag makes the tool load its
// legacy provider next to the default one, for the DES family.
const AlgoCase kServed[] = {
    {ENCRYPT_ALGO_AES_128, "aes-128-ctr", 16, false, false, 1},
    {ENCRYPT_ALGO_AES_192, "aes-192-ctr", 16, false, false, 1},
    {ENCRYPT_ALGO_AES_256, "aes-256-ctr", 16, false, false, 1},
    {ENCRYPT_ALGO_SM4, "sm4-ctr", 16, false, false, 1},
    {ENCRYPT_ALGO_SM4_CBC, "sm4-cbc", 16, true, false, 16},
    {ENCRYPT_ALGO_AES_128_CBC, "aes-128-cbc", 16, false, false, 16},
    {ENCRYPT_ALGO_AES_128_CBC_PKCS7, "aes-128-cbc", 16, true, false, 16},
    {ENCRYPT_ALGO_DES_CBC, "des-cbc", 8, false, true, 8},
    {ENCRYPT_ALGO_DES_CBC_PKCS7, "des-cbc", 8, true, true, 8},
    {ENCRYPT_ALGO_3DES_CBC, "des-ede3-cbc", 8, false, true, 8},
    {ENCRYPT_ALGO_3DES_CBC_PKCS7, "des-ede3-cbc", 8, true, true, 8},
    {ENCRYPT_ALGO_3DES_2KEY_CBC, "des-ede-cbc", 8, false, true, 8},
    {ENCRYPT_ALGO_3DES_2KEY_CBC_PKCS7, "des-ede-cbc", 8, true, true, 8},
};

class EncryptTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
        ASSERT_EQ(encrInit(&manager_), 0);
        ASSERT_NE(manager_.cipherCtx, nullptr);
        // Key and IV bytes hold zeros on purpose: they are bytes, not texts.
        for (size_t i = 0; i < sizeof(key_); i++) {
            // Byte 0 is zero, so code that treated the key as a text would see an empty one.
            // Products wrap at 256: byte 7 is 259 - 256 = 3.
            key_[i] = static_cast<CodUint8>(i * 37);
        }
        for (size_t i = 0; i < sizeof(iv_); i++) {
            iv_[i] = static_cast<CodUint8>(i == 3 ? 0 : 0xA0 + i);
        }
        setKey(256);
    }
    void TearDown() override
    {
        encrDestroy(&manager_);
        EXPECT_EQ(manager_.cipherCtx, nullptr);
        ExtLibTest::TearDown();
    }
    // The manager is given pointers to the fixture's arrays; only the size changes between calls,
    // and setting it again undoes an earlier lowering.
    void setKey(CodUint32 bits)
    {
        manager_.key.keyChar = key_;
        manager_.key.iv = iv_;
        manager_.key.keySize = bits;
    }
    std::string toolCipher(const AlgoCase& c, const std::string& plain)
    {
        // The tool gets just the leading bytes the algorithm needs, 16 for AES128 and 24 for 3DES,
        // so a match shows that the manager also uses the front of the 32-byte key.
        std::string key(reinterpret_cast<char*>(key_), encrGetKeySize(c.algo) / 8);
        std::string iv(reinterpret_cast<char*>(iv_), c.ivLen);
        cli_.write("in.bin", plain);
        std::string args = std::string("enc -") + c.tool + " -K " + OpensslCli::hex(key) + " -iv " +
                           OpensslCli::hex(iv) + (c.padded ? "" : " -nopad") +
                           (c.legacy ? " -provider legacy -provider default" : "") + " -in in.bin -out out.bin";
        return cli_.output(args);
    }
    std::string encrypt(CodUint8 algo, const std::string& plain)
    {
        // Padding adds at most one 16-byte block, so 32 spare bytes are enough.
        std::vector<CodUint8> out(plain.size() + 32);
        CodUint32 len = 0;
        if (encrEncrypt(&manager_, algo, reinterpret_cast<const CodUint8*>(plain.data()), out.data(),
                        static_cast<CodUint32>(plain.size()), &len) != 0) {
            return "<failed>";
        }
        return std::string(reinterpret_cast<char*>(out.data()), len);
    }
    std::string decrypt(CodUint8 algo, const std::string& cipher)
    {
        std::vector<CodUint8> out(cipher.size() + 32);
        CodUint32 len = 0;
        // The argument order differs from encrEncrypt: output comes before input, and the output
        // length before the input length.
        if (encrDecrypt(&manager_, algo, out.data(), reinterpret_cast<const CodUint8*>(cipher.data()), &len,
                        static_cast<CodUint32>(cipher.size())) != 0) {
            return "<failed>";
        }
        return std::string(reinterpret_cast<char*>(out.data()), len);
    }

    NoHome noHome_;
    OpensslCli cli_;
    EncryptManager manager_{};
    CodUint8 key_[32];
    CodUint8 iv_[16];
};

// One manager switches algorithms between calls; each agrees with the tool both ways.
TEST_F(EncryptTest, EveryServedAlgorithmMatchesTheToolAndRoundTrips)
{
    for (const AlgoCase& c : kServed) {
        SCOPED_TRACE(c.tool + std::string(c.padded ? " pkcs7" : ""));
        for (size_t size : {size_t{0}, size_t{5}, size_t{16}, size_t{37}, size_t{48}}) {
            // Without padding a block cipher takes whole blocks only, so 5 and 37 are left out
            // there, while 0, 16 and 48 stay. CTR has a block of 1 and runs every size.
            if (!c.padded && size % c.block != 0) {
                continue;
            }
            std::string plain;
            for (size_t i = 0; i < size; i++) {
                // Every third byte is zero, so a length taken from a terminator would cut the text
                // short.
                plain += static_cast<char>(i % 3 == 0 ? 0 : 'a' + i % 26);
            }
            // The row before may have left 128 in the manager, too little for AES192 or AES256.
            setKey(256);
            std::string expected = toolCipher(c, plain);
            std::string cipher = encrypt(c.algo, plain);
            EXPECT_EQ(OpensslCli::hex(cipher), OpensslCli::hex(expected)) << "size " << size << ": "
                                                                          << codGetLastErrorMsg();
            EXPECT_EQ(decrypt(c.algo, cipher), plain) << "size " << size;
        }
    }
}

TEST_F(EncryptTest, OutputSizes)
{
    // PKCS7 always adds padding: a full 16-byte block gains another one, and 5 bytes fill up to
    // the 8-byte DES block. CTR keeps the length.
    EXPECT_EQ(encrypt(ENCRYPT_ALGO_SM4_CBC, std::string(16, 'x')).size(), 32u);
    EXPECT_EQ(encrypt(ENCRYPT_ALGO_SM4, "abcde").size(), 5u);
    EXPECT_EQ(encrypt(ENCRYPT_ALGO_DES_CBC_PKCS7, "abcde").size(), 8u);
}

TEST_F(EncryptTest, KeySizeIsLoweredOrRefused)
{
    setKey(256);
    EXPECT_NE(encrypt(ENCRYPT_ALGO_AES_128, "abc"), "<failed>");
    // The lowered size is written back to the manager and not just used for the one call.
    EXPECT_EQ(manager_.key.keySize, 128u);

    setKey(64);
    EXPECT_EQ(encrypt(ENCRYPT_ALGO_AES_128, "abc"), "<failed>");
    expectError(602, "failed to check encryption key : key size 64 not match encryption algorithm 'AES128'");
    EXPECT_EQ(decrypt(ENCRYPT_ALGO_3DES_CBC, std::string(8, 'x')), "<failed>");
    expectError(602, "failed to check encryption key : key size 64 not match encryption algorithm '3DES_CBC'");

    setKey(64);
    // The 64 bits refused above are exactly what single DES needs.
    EXPECT_NE(encrypt(ENCRYPT_ALGO_DES_CBC, std::string(8, 'x')), "<failed>");
}

TEST_F(EncryptTest, AlgorithmsWithoutACipher)
{
    // Number 6 is a gap inside the range and 200 lies far outside it; both must be refused in the
    // same way as no encryption and the end marker.
    struct Case {
        CodUint8 algo;
        const char* message;
    } cases[] = {
        {ENCRYPT_NONE, "encryption algorithm error, algorithm name 'UNKNOWN', encryption algorithm not supported"},
        {6, "encryption algorithm error, algorithm name 'UNKNOWN', encryption algorithm not supported"},
        {ENCRYPT_ALOG_CNT, "encryption algorithm error, algorithm name 'UNKNOWN', encryption algorithm not supported"},
        {200, "encryption algorithm error, algorithm name 'UNKNOWN', encryption algorithm not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.algo));
        setKey(256);
        EXPECT_EQ(encrypt(c.algo, "abcd"), "<failed>");
        expectError(607, c.message);
        EXPECT_EQ(decrypt(c.algo, "abcd"), "<failed>");
        expectError(607, c.message);
    }
    // The manager still works afterwards.
    setKey(128);
    std::string cipher = encrypt(ENCRYPT_ALGO_SM4, "after");
    EXPECT_EQ(decrypt(ENCRYPT_ALGO_SM4, cipher), "after");
}

// A partial last block would be dropped without padding; a corrupt padding is no shorter text.
TEST_F(EncryptTest, PartialBlocksAndBadPaddingFail)
{
    // Lowering a key's size sticks to the manager's key: each call starts from a full key.
    EXPECT_EQ(encrypt(ENCRYPT_ALGO_AES_128_CBC, std::string(17, 'x')), "<failed>");
    expectError(601, "failed to encryption error: encrypt");
    // 9 bytes are one more than a DES block. No new key size is needed here, because even a size
    // lowered to 128 by the AES call covers the 64 bits of DES.
    EXPECT_EQ(decrypt(ENCRYPT_ALGO_DES_CBC, std::string(9, 'x')), "<failed>");
    expectError(601, "failed to encryption error: decrypt");
    setKey(256);
    EXPECT_EQ(decrypt(ENCRYPT_ALGO_SM4_CBC, std::string(20, 'x')), "<failed>");
    expectError(601, "failed to encryption error: decrypt");

    setKey(256);
    // The text is exactly 16 bytes long, so the second cipher block holds nothing but padding.
    std::string cipher = encrypt(ENCRYPT_ALGO_AES_128_CBC_PKCS7, "sixteen bytes...");
    ASSERT_EQ(cipher.size(), 32u);
    cipher[31] ^= 0x5A;  // the padding block deciphers to garbage
    EXPECT_EQ(decrypt(ENCRYPT_ALGO_AES_128_CBC_PKCS7, cipher), "<failed>");
    // Key, IV and text are fixed, so the garbage is the same on every run and cannot turn into
    // valid padding by chance.
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
}

TEST_F(EncryptTest, TablesAndNames)
{
    // The numbers have gaps, such as 5 and 7; a gap gives UNKNOWN and a key size of 0, just like a
    // number past the end.
    struct Case {
        CodUint32 algo;
        const char* name;
        CodUint32 bits;
    } cases[] = {
        {0, "UNKNOWN", 0},      {1, "AES128", 128},          {2, "AES192", 192},
        {3, "AES256", 256},     {4, "SM4", 128},             {5, "UNKNOWN", 0},
        {7, "UNKNOWN", 0},      {8, "SM4_CBC", 128},         {9, "AES128_CBC", 128},
        {10, "AES128_CBC_PKCS7", 128}, {11, "DES_CBC", 64},  {12, "DES_CBC_PKCS7", 64},
        {13, "3DES_CBC", 192},  {14, "3DES_CBC_PKCS7", 192}, {15, "3DES_2KEY_CBC", 128},
        {16, "3DES_2KEY_CBC_PKCS7", 128}, {17, "UNKNOWN", 0}, {255, "UNKNOWN", 0},
    };
    for (const Case& c : cases) {
        CodText name = encrGetAlgoName(c.algo);
        // Built from pointer and length, so the name need not be terminated.
        EXPECT_EQ(std::string(name.str, name.len), c.name) << c.algo;
        EXPECT_EQ(encrGetKeySize(c.algo), c.bits) << c.algo;
    }
    // With the engine running this check passes even numbers without a cipher, such as 0 or 29. It
    // does not tell whether encrypting will work; that is reported by the encrypt call itself with
    // error 607.
    for (CodUint32 algo = 0; algo < 30; algo++) {
        EXPECT_EQ(encrCheckAlgo(algo), 0) << algo;
    }
}

class EncryptNoEngineTest : public ExtLibTest {};

TEST_F(EncryptNoEngineTest, EveryCallFailsOrStaysQuietWithoutAnEngine)
{
    EncryptManager manager;
    // The pattern makes an untouched pointer recognisable: encrInit returns 0 without an engine,
    // yet does not write cipherCtx.
    memset(&manager, 0x5A, sizeof(manager));
    ASSERT_EQ(encrInit(&manager), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(manager.cipherCtx), 0x5A5A5A5A5A5A5A5Au);  // left as it was
    // The pattern must be gone before the calls below, since encrDestroy at the end would
    // otherwise be given a wild pointer.
    manager = EncryptManager{};
    CodUint8 buf[32] = {};
    CodUint32 len = 0;
    EXPECT_EQ(encrDecrypt(&manager, ENCRYPT_ALGO_AES_128, buf, buf, &len, 16), -1);
    expectError(601, "failed to encryption error: engine is not loaded");
    EXPECT_EQ(encrEncrypt(&manager, ENCRYPT_ALGO_AES_128, buf, buf, 16, &len), -1);
    expectError(601, "failed to encryption error: engine is not loaded");
    // Only the CTR numbers name a usage; with no engine they are missing.
    for (CodUint32 algo : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(encrCheckAlgo(algo), -1);
        expectError(2729, "missing or invalid encryption algorithm");
    }
    // A CBC number passes even now, whereas the four CTR numbers above are refused.
    EXPECT_EQ(encrCheckAlgo(ENCRYPT_ALGO_SM4_CBC), 0);
    encrDestroy(&manager);
}

// A manager made before the engine was loaded has no context: refused, not crashed.
TEST_F(EncryptNoEngineTest, ManagerWithoutContext)
{
    // The order matters: init runs before the engine starts, so cipherCtx stays null although the
    // engine is there later.
    EncryptManager manager{};
    ASSERT_EQ(encrInit(&manager), 0);
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    CodUint8 key[16] = {};
    CodUint8 iv[16] = {};
    // Key, IV and size are all valid for AES128, which leaves the missing context as the only
    // cause of the failure.
    manager.key = EncrKey{key, iv, 128, 0};
    CodUint8 buf[16] = {};
    CodUint32 len = 0;
    EXPECT_EQ(encrEncrypt(&manager, ENCRYPT_ALGO_AES_128, buf, buf, 16, &len), -1);
    expectError(601, "failed to encryption error: prepare");
}

}  // namespace
