// The engine's choice of a back end, its state fields, the mode and algorithm checks, and the
// wrappers that work without an engine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "infra/fake_home.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "support/scoped_locale.h"

namespace {

using EngineTest = ExtLibTest;

// Names match whatever their case but only as a whole: "OPENSSL " with a trailing space and the
// bare "SSL" give 0, the same answer as for an empty, unlisted or null name. A caller tells a bad
// name from a good one by 0 alone.
TEST_F(EngineTest, EngineTypeByName)
{
    struct Case {
        const char* name;
        CodInt32 id;
    } cases[] = {{"OPENSSL", 1}, {"OpenSSL", 1}, {"gmssl", 2}, {"GmSSL", 2}, {"PCIE", 3}, {"pcie", 3},
                 {"SSL", 0},     {"", 0},        {"OPENSSL ", 0}, {"NONE", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(oxiGetEngineTypeByName(c.name), c.id) << c.name;
    }
    EXPECT_EQ(oxiGetEngineTypeByName(nullptr), 0);
    // A host program's locale does not change what the names mean (Turkish 'i' and 'I').
    ScopedLocale turkish(ScopedLocale::dotlessI());
    for (const Case& c : cases) {
        if (turkish.available()) {
            EXPECT_EQ(oxiGetEngineTypeByName(c.name), c.id) << c.name << " under " << turkish.name();
        }
    }
}

TEST_F(EngineTest, OpenSslEngineFillsEverySlot)
{
    NoHome noHome;
    EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_UNKNOWN);
    EXPECT_FALSE(oxiEngineIsLoaded());
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_TRUE(oxiEngineIsLoaded());
    EXPECT_EQ(oxiGetEngineType(), ENCRYPT_ENGINE_SSL);
    EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_ENCRYPTION);
    // OpenSSL 3 has SM3, SM4 and the AES counter modes.
    EXPECT_EQ(oxiGetEncryptAlgoInfo(), OXI_PERSIST_SM3 | OXI_PERSIST_SM4 | OXI_USAGE_AES);
    // The table is read as an array of pointers. This holds only while its first
    // OXI_SECURITY_SLOT_COUNT members are all pointers with nothing between them; a state field
    // such as encryptMode put among them would be tested as a slot.
    auto* slots = reinterpret_cast<void* const*>(&gSecurityCbSet);
    for (int i = 0; i < OXI_SECURITY_SLOT_COUNT; i++) {
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    }
    EXPECT_TRUE(oxiCheckUsage(OXI_USAGE_SM3_HASH | OXI_USAGE_SM2_VERIFY | OXI_USAGE_SM4_CBC | OXI_USAGE_SM4 |
                              OXI_USAGE_AES128 | OXI_USAGE_AES192 | OXI_USAGE_AES256));

    // A second start of the loaded type changes nothing, not even a slot put there since.
    gSecurityCbSet.errMessage = nullptr;
    // The emptied errMessage serves as a marker: a start that filled the table again would put a
    // function back there. The call must still return 0, so starting twice is no error.
    EXPECT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    EXPECT_EQ(gSecurityCbSet.errMessage, nullptr);
    gSecurityCbSet.errMessage = oxiCryptoErrMessage;

    oxiEncryptEngineClose();
    EXPECT_FALSE(oxiEngineIsLoaded());
    EXPECT_FALSE(oxiCryptoIsLoaded());
    EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_UNKNOWN);
    EXPECT_EQ(gSecurityCbSet.md5Init, nullptr);
    // A later start loads the library afresh.
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    EXPECT_TRUE(oxiCryptoIsLoaded());
}

TEST_F(EngineTest, LibraryStartUpCalls)
{
    // With no library the two calls differ: the check for SSL fails with an error, while
    // oxiInitCrypto returns 0. oxiCryptoAddAlgorithms has no result, so what is tested is that it
    // comes back without calling through an empty entry.
    EXPECT_EQ(oxiCryptoCheckForSSL(), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
    EXPECT_EQ(oxiInitCrypto(), 0);  // nothing to do without the library
    oxiCryptoAddAlgorithms();

    NoHome noHome;
    ASSERT_EQ(oxiLibCryptoInit(), 0);
    EXPECT_EQ(oxiCryptoCheckForSSL(), 0);
    EXPECT_EQ(oxiInitCrypto(), 0);
    oxiCryptoAddAlgorithms();
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    // Without OPENSSL_init_crypto a library above 1.1.0 cannot start.
    gCbSet.OPENSSL_init_crypto = nullptr;
    // The entry was cleared in the loaded function table, so the library is still present and only
    // this function is lacking. The result is now -1, unlike the 0 for no library at all.
    EXPECT_EQ(oxiInitCrypto(), -1);
    expectError(ERR_CMM_SECURITY_OPERATION,
                "failed to init crypto, error: the minimum version of crypto required is 1.1.0");
}

TEST_F(EngineTest, CloseOfAnEngineNeverLoadedChangesNothing)
{
    // Both values are put in by hand while no engine is loaded, and both differ from what a closed
    // table holds (ENCRYPT_UNKNOWN and null). A close that cleared the table without first asking
    // whether an engine is loaded would wipe them.
    gSecurityCbSet.encryptMode = ENCRYPT_PLAIN;
    gSecurityCbSet.md5Init = oxiCryptoMd5Init;
    oxiEncryptEngineClose();
    EXPECT_EQ(gSecurityCbSet.encryptMode, ENCRYPT_PLAIN);
    EXPECT_EQ(gSecurityCbSet.md5Init, oxiCryptoMd5Init);
}

// Without a usable libcrypto the engine fails closed and leaves the table as it was.
TEST_F(EngineTest, MissingOrUnusableLibraryFailsClosed)
{
    struct Case {
        const char* variant;
        CodError code;
        const char* message;
    } cases[] = {
        // Present but lacking RAND_bytes: the load leaves plain mode, which the engine refuses.
        {"crypto_marker", ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto"},
        {"crypto_old", ERR_CMM_CHECK_LIB_FAILED,
         "failed to check dynamic library LIBCRYPTO, the minimum version required is 1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        FakeHome home;
        home.install(c.variant, "libcrypto.so.1.1");
        EXPECT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), -1);
        expectError(c.code, c.message);
        // After a failed start no sign of an engine may remain: not the loaded flag, the mode, the
        // type or a filled slot, as a caller may look at one of these rather than at the -1.
        EXPECT_FALSE(oxiEngineIsLoaded());
        EXPECT_EQ(oxiGetEncryptMode(), ENCRYPT_UNKNOWN);
        EXPECT_EQ(oxiGetEngineType(), ENCRYPT_ENGINE_UNKNOWN);
        EXPECT_EQ(gSecurityCbSet.md5Init, nullptr);
        // SetUp runs once for the test, not once for each round, so the state is reset by hand
        // before the next variant.
        reset();
    }
}

TEST_F(EngineTest, MissingBackEndsAreRefusedByName)
{
    // An unknown type and the number 9 end with the same text as PCIe, so that text does not show
    // that PCIe was asked for. Only GmSSL has a text of its own here.
    struct Case {
        CodUint8 type;
        const char* message;
    } cases[] = {{ENCRYPT_ENGINE_GMSSL, "failed to init dynamic library gmssl"},
                 {ENCRYPT_ENGINE_PCIE, "failed to init dynamic library pcie"},
                 {ENCRYPT_ENGINE_UNKNOWN, "failed to init dynamic library pcie"},
                 {9, "failed to init dynamic library pcie"}};
    for (const Case& c : cases) {
        EXPECT_EQ(oxiEncryptEngineInit(c.type), -1);
        expectError(ERR_CMM_INIT_LIB_FAILED, c.message);
        EXPECT_FALSE(oxiEngineIsLoaded());
    }
}

TEST_F(EngineTest, EncryptModeCheck)
{
    // With no engine the mode is UNKNOWN, so asking for UNKNOWN matches. In the message "expect"
    // is the engine's mode and "actual" is the argument: asking for ENCRYPT_ENCRYPTION here gives
    // expect UNKNOWN, actual ENCRYPT.
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_UNKNOWN), 0);
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_ENCRYPTION), -1);
    expectError(ERR_CMM_ENCRYPT_MODE, "encrypt mode mismatched, expect UNKNOWN, but actual ENCRYPT");

    gSecurityCbSet.encryptMode = ENCRYPT_PLAIN;
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_PLAIN), 0);
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_ENCRYPTION), -1);
    expectError(ERR_CMM_ENCRYPT_MODE, "encrypt mode mismatched, expect PLAIN, but actual ENCRYPT");
    EXPECT_EQ(oxiVerifyEncryptMode(7), -1);
    expectError(ERR_CMM_ENCRYPT_MODE, "encrypt mode mismatched, expect PLAIN, but actual UNKNOWN");

    NoHome noHome;
    // Clears the PLAIN set by hand above, so the mode checked next is the one the start itself
    // sets.
    gSecurityCbSet = SecurityCallBackSet{};
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_ENCRYPTION), 0);
    EXPECT_EQ(oxiVerifyEncryptMode(ENCRYPT_PLAIN), -1);
    expectError(ERR_CMM_ENCRYPT_MODE, "encrypt mode mismatched, expect ENCRYPT, but actual PLAIN");
}

TEST_F(EngineTest, PersistedAlgorithmsCheckedInOrder)
{
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_PERSIST_NONE), 0);
    // No engine: nothing is available.
    EXPECT_FALSE(oxiCheckUsage(OXI_USAGE_SM3_HASH));
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_USAGE_AES), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to check supported algorithm, error: lack aes");

    NoHome noHome;
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_PERSIST_SM3 | OXI_PERSIST_SM4 | OXI_USAGE_AES), 0);
    EXPECT_TRUE(oxiCheckUsage(OXI_USAGE_NONE));

    // A library without SM3 and SM4: SM3 is named first.
    gCbSet.EVP_sm3 = nullptr;
    gCbSet.EVP_sm4_ctr = nullptr;
    EXPECT_FALSE(oxiCheckUsage(OXI_USAGE_SM3_HASH));
    // One missing algorithm fails the whole request, though AES-128 is there. The next line passes
    // because SM4 in CBC mode is judged apart from OXI_USAGE_SM4, and only the counter-mode entry
    // was cleared.
    EXPECT_FALSE(oxiCheckUsage(OXI_USAGE_SM4 | OXI_USAGE_AES128));
    EXPECT_TRUE(oxiCheckUsage(OXI_USAGE_SM4_CBC | OXI_USAGE_AES128));
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_PERSIST_SM3 | OXI_PERSIST_SM4), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to check supported algorithm, error: lack sm3");
    // SM3 is still missing but not asked for, so the text names SM4: only the requested algorithms
    // are looked at.
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_PERSIST_SM4 | OXI_USAGE_AES), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to check supported algorithm, error: lack sm4");
    // OXI_USAGE_AES needs the 192-bit form as well: clearing this one counter mode is enough for
    // "lack aes".
    gCbSet.EVP_aes_192_ctr = nullptr;
    EXPECT_EQ(oxiVerifyPersistAlgoInfo(OXI_USAGE_AES), -1);
    expectError(ERR_CMM_SECURITY_OPERATION, "failed to check supported algorithm, error: lack aes");
}

// Random bytes and SM4 keys come from the kernel when no engine is loaded, never a zero byte.
TEST_F(EngineTest, RandomWithoutAnEngine)
{
    CodUint8 buf[64];
    memset(buf, 0, sizeof(buf));
    ASSERT_EQ(oxiGenRandom(buf, sizeof(buf)), 0);
    CodUint8 zeros[64] = {};
    // Sixty-four random bytes are all zero with a chance of 1 in 2^512, so equality would mean
    // that nothing was written.
    EXPECT_NE(memcmp(buf, zeros, sizeof(buf)), 0);
    EXPECT_EQ(oxiGenRandom(buf, 0), 0);

    char key[40];
    // The fill holds no zero byte, so a length of 32 proves that the terminator was written too.
    // The 32 digits are the 16 bytes of an SM4 key.
    memset(key, '#', sizeof(key));
    ASSERT_EQ(oxiSM4GenKey(key), 0);
    EXPECT_EQ(strlen(key), 32u);
    EXPECT_EQ(strspn(key, "0123456789ABCDEF"), 32u);
}

TEST_F(EngineTest, WrappersOfEmptySlotsFail)
{
    CodUint8 out[64] = {};
    CodUint32 outSize = 0;
    // The wrappers report an empty slot in the way their kind reports failure: -1 for a CodResult,
    // null for a context or cipher, 0 for the EVP update, where 1 is success.
    EXPECT_EQ(oxiAesEncrypt("0123456789abcdef", out, 1, out, &outSize), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
    EXPECT_EQ(oxiEvpCipherCtxNew(), nullptr);
    EXPECT_EQ(oxiEvpSm4Cbc(), nullptr);
    EXPECT_EQ(oxiEvpEncryptUpdate(nullptr, out, nullptr, out, 0), 0);
    CodText text = {const_cast<char*>("abc"), 3, 0};
    char hex[80];
    EXPECT_EQ(oxiGenSm3Hash(&text, hex), -1);
    EXPECT_STREQ(oxiErrMessage(), "security lib not loaded");
    oxiEvpCipherCtxFree(nullptr);
    oxiSm3HmacCtxFree(nullptr);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
}

// Every operation of the back end refuses to run without its library instead of calling null.
TEST_F(EngineTest, BackEndWithoutLibrary)
{
    // This has to stop the test: with a library loaded, the rows below would go on to use their
    // null contexts and pointers.
    ASSERT_FALSE(oxiCryptoIsLoaded());
    CodUint8 out[256];
    CodUint32 size = 0;
    CodText text = {const_cast<char*>("abc"), 3, 0};
    char hex[300];
    // Each text shows which step meets the missing library first. A digest with a new salt fails
    // at the random bytes, not at the digest, and loading a key fails before the path or the null
    // result is looked at.
    struct Case {
        const char* message;
        std::function<CodResult()> call;
    } cases[] = {
        {"failed to aes encrypt, error: security lib not loaded",
         [&] { return oxiCryptoAesEncrypt("k", out, 3, out, &size); }},
        {"failed to gen sha256, error: security lib not loaded",
         [&] { return oxiCryptoSha256TextBySalt(&text, &text, hex); }},
        {"failed to generate random, error: security lib not loaded",
         [&] { return oxiCryptoSm3Text(&text, hex, hex); }},
        {"failed to sm3 hash, error: security lib not loaded", [&] { return oxiCryptoGenSm3Hash(&text, hex); }},
        {"failed to sm4 cbc encrypt, error: security lib not loaded",
         [&] { return oxiCryptoSM4CBCEncrypt("k", out, 3, out, &size); }},
        {"failed to generate random, error: security lib not loaded", [&] { return oxiCryptoGenRandom(out, 4); }},
        {"failed to sm3 hmac, error: security lib not loaded",
         [&] { return oxiCryptoGenSm3Hmac(&text, &text, hex); }},
        {"failed to generate sm2 key, error: security lib not loaded",
         [&] { return oxiCryptoGenSm2Key(hex, hex); }},
        {"failed to sign digest, error: security lib not loaded",
         [&] { return oxiCryptoSm2Sign(&text, &text, nullptr, &text, hex, &size); }},
        {"failed to verify digest, error: security lib not loaded",
         [&] { return oxiCryptoSm2Verify(&text, &text, &text, &text); }},
        {"failed to load public key, error: security lib not loaded",
         [&] { return oxiCryptoLoadPublicKeyFile("/nonexistent", nullptr); }},
        {"failed to exec evp final, error: security lib not loaded",
         [&] { return oxiCryptoEvpEncryptFinalEx(nullptr, out, nullptr); }},
        {"failed to encryption error: md5 failed", [&] { return oxiMd5Str(out, 3, out, &size); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.message;
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        codCleanError();
    }
    EXPECT_EQ(oxiCryptoEvpSm4Cbc(), nullptr);
    EXPECT_EQ(oxiCryptoEvpDesCbc(), nullptr);
    EXPECT_FALSE(oxiCryptoCheckUsage(OXI_USAGE_AES128));
}

}  // namespace
