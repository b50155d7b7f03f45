// The security engine's table and wrappers, loading libcrypto with its version check, and the
// symbol loaders of the TLS, USB key, GmSSL and PCIe card libraries, against the system's
// OpenSSL and stand-in libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/fake_home.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_pcie.h"
#include "security/oxi_pkcs12.h"
#include "security/oxi_ssl.h"
#include "security/oxi_ukey.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_md5.h"

namespace {

// Writes two lowercase digits for each byte, high half first, so the byte 0xd4 becomes "d4". The
// result can then be compared directly with the digests written as text in the cases.
std::string hex(const CodUint8* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

using SecurityTest = ExtLibTest;

// Follows the library through one whole cycle: load, repeated load, close, repeated close. The
// table and the library's handle have to change together, so both are checked after each step.
TEST_F(SecurityTest, SystemOpenSslLoads)
{
    NoHome noHome;
    ASSERT_EQ(oxiLibCryptoInit(), 0);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    ASSERT_TRUE(oxiCryptoIsLoaded());
    EXPECT_GE(gCbSet.cryptoVersion, OXI_CRYPTO_VERSION_3_0_0);
    EXPECT_NE(gExtLibDef[EXT_LIB_CRYPTO].handle, nullptr);
    // A 3.x library has every newer function: no lack bits, no older equivalents bound.
    EXPECT_EQ(gCbSet.supportFlag, 0u);
    EXPECT_NE(gCbSet.EVP_DigestVerify, nullptr);
    EXPECT_NE(gCbSet.OPENSSL_init_crypto, nullptr);
    EXPECT_EQ(gCbSet.EVP_PKEY_set_alias_type, nullptr);
    EXPECT_EQ(gCbSet.OPENSSL_add_all_algorithms_noconf, nullptr);
    // The wallet's calls are the same in the 3.x series, and bound.
    EXPECT_EQ(gPkcsCbSet.cryptoVersion, gCbSet.cryptoVersion);
    EXPECT_NE(gPkcsCbSet.i2d_PKCS12_bio, nullptr);

    // Kept to show that the second init succeeds without opening the library again: the handle
    // must still be the same one.
    CodPointer handle = gExtLibDef[EXT_LIB_CRYPTO].handle;
    EXPECT_EQ(oxiLibCryptoInit(), 0);  // once per process
    EXPECT_EQ(gExtLibDef[EXT_LIB_CRYPTO].handle, handle);

    // Closing has to empty the table as well as the handle, since a function pointer left behind
    // would lead into an unloaded library.
    oxiCryptoClose();
    EXPECT_FALSE(oxiCryptoIsLoaded());
    EXPECT_EQ(gCbSet.cryptoVersion, 0u);
    EXPECT_EQ(gCbSet.MD5_Init, nullptr);
    EXPECT_EQ(gExtLibDef[EXT_LIB_CRYPTO].handle, nullptr);
    oxiCryptoClose();  // not loaded: nothing
}

// Each text is digested through both entry points, one taking a zero-terminated string and the
// other a pointer with a length. They must agree on whether the terminator counts: "abc" with it
// is four bytes of input, and the empty text with it is a single zero byte.
TEST_F(SecurityTest, Md5ThroughTheEngine)
{
    NoHome noHome;
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    struct Case {
        const char* text;
        bool terminate;
        const char* md5;
    } cases[] = {
        {"", false, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", false, "900150983cd24fb0d6963f7d28e17f72"},
        // The terminator is digested after the text.
        {"abc", true, "147a664a2ca9410911e61986d3f0d52a"},
        {"", true, "93b885adfe0da089cdf634904fd59f71"},
    };
    for (const Case& c : cases) {
        CodUint8 digest[COD_MD5_SIZE] = {};
        ASSERT_EQ(codGetMd5FromString(c.text, digest, c.terminate), 0) << c.text;
        EXPECT_EQ(hex(digest, sizeof(digest)), c.md5) << c.text << " " << c.terminate;
        CodText text = {const_cast<char*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        // Cleared so that the second call can't pass on the digest the first one left here.
        memset(digest, 0, sizeof(digest));
        ASSERT_EQ(codGetMd5FromText(&text, digest, c.terminate), 0);
        EXPECT_EQ(hex(digest, sizeof(digest)), c.md5);
    }
}

TEST_F(SecurityTest, Base64ThroughTheEngine)
{
    NoHome noHome;
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    struct Case {
        // A std::string and not a plain pointer, because the last case starts with a zero byte and
        // needs its length given. Its bytes 00 ff 10 split into the 6-bit values 0, 15, 60 and 16,
        // which are "AP8Q".
        std::string bytes;
        const char* base64;
    } cases[] = {
        {"", ""}, {"h", "aA=="}, {"he", "aGU="}, {"hel", "aGVs"}, {"hello", "aGVsbG8="},
        {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const Case& c : cases) {
        char out[32];
        // Filled with a visible character so that the terminator checked at out[dst.len] must come
        // from the encoder. For the empty text this is out[0], with a length of 0.
        memset(out, '#', sizeof(out));
        CodText src = {const_cast<char*>(c.bytes.data()), static_cast<CodUint32>(c.bytes.size()), 0};
        CodText dst = {out, 0, 0};
        ASSERT_EQ(codEncodeBase64FromText(&src, &dst), 0);
        EXPECT_EQ(std::string(out, dst.len), c.base64);
        EXPECT_EQ(out[dst.len], '\0');
        // Empty output can't make the round trip, as the decoder refuses anything shorter than 4
        // characters.
        if (dst.len == 0) {
            continue;
        }
        char back[32];
        CodText decoded = {back, 0, 0};
        // The limit counts 3 bytes for every 4 characters, padding included. For "aGVsbG8=" that
        // is 6, although only 5 bytes come back.
        ASSERT_EQ(codDecodeBase64FromText(&dst, &decoded, 3 * (dst.len / 4)), 0) << c.base64;
        EXPECT_EQ(std::string(back, decoded.len), c.bytes);
    }
}

TEST_F(SecurityTest, Base64DecodeRefusesWhatDoesNotFit)
{
    NoHome noHome;
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    char sentinel[16];
    memset(sentinel, '#', sizeof(sentinel));
    char out[8];
    // The length starts at an unlikely value, so the check after the refused call can tell that
    // the decoder left it alone.
    CodText dst = {out, 77, 0};
    std::string src = "aGVsbG8=";  // 5 bytes, written as 6
    CodText text = {src.data(), static_cast<CodUint32>(src.size()), 0};
    // A limit of 5 would hold the decoded "hello", but the check goes by the 6 bytes written
    // before the padding is taken off. Callers must size the buffer for whole groups of 4
    // characters.
    EXPECT_EQ(codDecodeBase64FromText(&text, &dst, 5), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(dst.len, 77u);
    EXPECT_EQ(codDecodeBase64FromText(&text, &dst, 6), 0);
    EXPECT_EQ(dst.len, 5u);

    struct Bad {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "Cannot decode base64 of less than 4 characters."},
        {"aGV", "Cannot decode base64 of less than 4 characters."},
        {"aGVsbG8", "base64 should only contain printable ASCII characters."},
        {"a@Vs", "base64 should only contain printable ASCII characters."},
        // The engine's decoder would take these "=" as zero bits and hand back bytes never encoded.
        {"aA=A", "base64 should only contain printable ASCII characters."},
        {"aA==aGVs", "base64 should only contain printable ASCII characters."},
        {"a=A=\n", "base64 should only contain printable ASCII characters."},
    };
    for (const Bad& b : bad) {
        CodText in = {const_cast<char*>(b.text), static_cast<CodUint32>(strlen(b.text)), 0};
        // The longest of these texts has 8 characters and needs 6 bytes, which fits the limit of
        // 8. The refusal is therefore about the content and not the size.
        EXPECT_EQ(codDecodeBase64FromText(&in, &dst, sizeof(out)), -1) << b.text;
        expectError(ERR_CMM_INVALID_NUMBER, (std::string("invalid string '', reason: ") + b.reason).c_str());
    }
}

// The engine's decoder passes over blanks and line ends behind the text; the padding in front of
// them still counts, so no stray zero bytes come back.
TEST_F(SecurityTest, Base64DecodeWithTrailingLineEnds)
{
    NoHome noHome;
    ASSERT_EQ(oxiEncryptEngineInit(ENCRYPT_ENGINE_SSL), 0);
    // With the line ends counted, some of these lengths are no multiple of 4: "aA==\r\n" has 6
    // characters and must still decode. The last case has a whole group of padding, which must add
    // no bytes.
    struct Case {
        const char* base64;
        const char* bytes;
    } cases[] = {
        {"aA==\n", "h"},        {"aA==\r\n", "h"},     {"aA==\n\n\n", "h"}, {"aGU=\r\n", "he"},
        {"aGU= \t", "he"},      {"aGVs\r\n", "hel"},   {" aGVsbG8=\r\n", "hello"}, {"aGVs====", "hel"},
    };
    for (const Case& c : cases) {
        char out[32];
        CodText in = {const_cast<char*>(c.base64), static_cast<CodUint32>(strlen(c.base64)), 0};
        CodText dst = {out, 0, 0};
        ASSERT_EQ(codDecodeBase64FromText(&in, &dst, sizeof(out)), 0) << c.base64;
        // Comparing by the returned length catches padding that was not taken off: "h" followed by
        // two zero bytes would differ from "h".
        EXPECT_EQ(std::string(out, dst.len), c.bytes) << c.base64;
    }
}

// No engine is initialised here, so the wrappers find empty slots. They have to report an error
// through their return value and the error stack instead of jumping through a null pointer.
TEST_F(SecurityTest, EmptyEngineSlotsFailWithoutACall)
{
    OxiMd5Ctx ctx;
    CodUint8 buf[16];
    // The digest wrappers report failure as 0, the way OpenSSL's own functions do, while the block
    // coders below return -1. The functions built on them turn both into -1.
    EXPECT_EQ(oxiMd5Init(&ctx), 0);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
    EXPECT_EQ(oxiMd5Update(&ctx, buf, 1), 0);
    EXPECT_EQ(oxiMd5Final(buf, &ctx), 0);
    EXPECT_EQ(oxiEvpEncodeBlock(buf, buf, 1), -1);
    EXPECT_EQ(oxiEvpDecodeBlock(buf, buf, 4), -1);
    codCleanError();
    EXPECT_EQ(codGetMd5FromString("abc", buf, COD_FALSE), -1);
    codCleanError();
    std::string src = "aGVs";
    CodText in = {src.data(), 4, 0};
    CodText out = {reinterpret_cast<char*>(buf), 0, 0};
    // The text is well formed and its 3 bytes fit into 16, so the empty slot is the only reason
    // left to fail.
    EXPECT_EQ(codDecodeBase64FromText(&in, &out, sizeof(buf)), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
    EXPECT_EQ(codEncodeBase64FromText(&in, &out), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library crypto");
}

// A version that is too low makes the init itself fail, unlike a missing function, which it
// tolerates.
TEST_F(SecurityTest, OldLibcryptoIsRefused)
{
    FakeHome home;
    home.install("crypto_old", "libcrypto.so.1.1");
    EXPECT_EQ(oxiLibCryptoInit(), -1);
    expectError(ERR_CMM_CHECK_LIB_FAILED,
                "failed to check dynamic library LIBCRYPTO, the minimum version required is 1.0.0");
    // A non-null handle doesn't mean the library is usable. After a refusal only oxiCryptoIsLoaded
    // gives the right answer.
    EXPECT_FALSE(oxiCryptoIsLoaded());
    // A library that failed its check stays open.
    EXPECT_EQ(FakeHome::variantOf(gExtLibDef[EXT_LIB_CRYPTO].handle), "crypto_old");
}

// Not finding the version is reported with the same error code as a version that is too low, but
// with a message of its own.
TEST_F(SecurityTest, LibcryptoWithoutVersionIsRefused)
{
    FakeHome home;
    home.install("empty", "libcrypto.so.1.1");
    EXPECT_EQ(oxiLibCryptoInit(), -1);
    expectError(ERR_CMM_CHECK_LIB_FAILED, "failed to check dynamic library LIBCRYPTO, get version falied");
}

TEST_F(SecurityTest, SecondNameIsOpenedAndAMissingFunctionLeavesPlainMode)
{
    // No "libcrypto.so.1.1" anywhere: the home's "libcrypto.so" is the one opened.
    FakeHome home;
    home.install("crypto_marker", "libcrypto.so");
    // Leaves one error on the stack before the init. The depth of 1 afterwards shows that the init
    // removed the errors of its own failed attempt and nothing else.
    codSetErrorCode(ERR_CMM_INTERNAL_ERROR);  // an earlier error of the caller survives
    // Returns 0 although no functions are available, so a caller that needs them must ask
    // oxiCryptoIsLoaded and not rely on the return value.
    EXPECT_EQ(oxiLibCryptoInit(), 0);
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    codCleanError();
    EXPECT_FALSE(oxiCryptoIsLoaded());
    EXPECT_EQ(FakeHome::variantOf(gExtLibDef[EXT_LIB_CRYPTO].handle), "crypto_marker");

    // Opening the library directly, with a table of its own, brings out the error that the init
    // swallowed.
    CryptoCallBackSet set = {};
    EXPECT_EQ(oxiOpenExtLib(EXT_LIB_CRYPTO, &set), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_GET_SYMS_FAILED);
    // rfind with position 0 only tests the beginning of the message, leaving out the text that
    // follows the symbol's name.
    EXPECT_EQ(std::string(codGetLastErrorMsg()).rfind("failed to get symbol RAND_bytes, ", 0), 0u);
    // The version is stored before the functions are bound, so a filled version in the table is no
    // sign that loading succeeded.
    EXPECT_EQ(set.cryptoVersion, OXI_CRYPTO_VERSION_3_0_0);
}

// The symbol loaders of the rows whose libraries exist here only as stand-ins.
struct RowCase {
    CodUint32 id;
    const char* fileName;
    const char* missingName;
    size_t slots;
};

TEST_F(SecurityTest, StandInLibrariesBindEveryEntryPoint)
{
    UKeyCallBackSet ukey = {};
    GmCallBackSet gmssl = {};
    PcieCallBackSet pcie = {};
    struct Row {
        RowCase c;
        CodPointer table;
        const char* variant;
    } rows[] = {
        {{EXT_LIB_UKEY, "libgm3000.1.0.so", "SKF_DevAuth", 24}, &ukey, "ukey"},
        {{EXT_LIB_GMSSL, "libgmssl.so.3.1", "gmssl_memxor", 78}, &gmssl, "gmssl"},
        {{EXT_LIB_PCIE, "libdeviceapi.so", "SDF_ExternalDecrypt_ECC", 16}, &pcie, "pcie"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c.fileName);
        FakeHome home;
        home.install(row.variant, row.c.fileName);
        ASSERT_EQ(oxiOpenExtLib(row.c.id, row.table), 0);
        EXPECT_EQ(FakeHome::variantOf(gExtLibDef[row.c.id].handle), row.variant);
        // Reads the table as a plain array of pointers, which lets one loop serve three different
        // types. The count in the row has to follow the type: a field added without raising it
        // would go unchecked.
        auto* slots = static_cast<CodPointer*>(row.table);
        size_t empty = 0;
        for (size_t i = 0; i < row.c.slots; i++) {
            empty += slots[i] == nullptr;
        }
        // GmSSL's AES_ctr_decrypt is the one field never bound.
        EXPECT_EQ(empty, row.c.id == EXT_LIB_GMSSL ? 1u : 0u);
        EXPECT_EQ(oxiCloseExtLib(row.c.id), 0);
        EXPECT_EQ(gExtLibDef[row.c.id].handle, nullptr);

        // The same library without one entry point fails on it with error 511 and stays open.
        home.install(std::string(row.variant) + "_missing", row.c.fileName);
        EXPECT_EQ(oxiOpenExtLib(row.c.id, row.table), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_GET_SYMS_FAILED);
        std::string expected = std::string("failed to get symbol ") + row.c.missingName + ", " +
                               home.libPath(row.c.fileName) + ": undefined symbol: " + row.c.missingName;
        EXPECT_STREQ(codGetLastErrorMsg(), expected.c_str());
        codCleanError();
        EXPECT_EQ(FakeHome::variantOf(gExtLibDef[row.c.id].handle), std::string(row.variant) + "_missing");
        // A failed open leaves the handle set, so it has to be closed here explicitly.
        EXPECT_EQ(oxiCloseExtLib(row.c.id), 0);
    }
    // One function serves both directions, because counter mode XORs the same key stream to
    // encrypt and to decrypt.
    EXPECT_EQ(gmssl.SM4_ctr_decrypt, gmssl.SM4_ctr_encrypt);
    EXPECT_EQ(gmssl.AES_ctr_decrypt, nullptr);
}

TEST_F(SecurityTest, MissingLibraryIsError509)
{
    FakeHome home;
    GmCallBackSet gmssl = {};
    EXPECT_EQ(oxiOpenExtLib(EXT_LIB_GMSSL, &gmssl), -1);
    // The attempt under the home was dropped: one error, of the linker's search.
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    // The bare file name in the second half, without a directory, shows that the message belongs
    // to the search by name and not to the attempt under the home.
    expectError(ERR_CMM_LOAD_LIB_FAILED, "failed to load dynamic library libgmssl.so.3.1, libgmssl.so.3.1: cannot "
                                         "open shared object file: No such file or directory");
    // Here nothing was opened, so the handle stays null, unlike after a missing symbol, where the
    // library remains open.
    EXPECT_EQ(gExtLibDef[EXT_LIB_GMSSL].handle, nullptr);
}

// A newer library binds only the newer functions. An older one sets a lack bit for each group it
// doesn't have and binds the older equivalents instead, so callers must look at supportFlag before
// choosing which pointer to call.
TEST_F(SecurityTest, TlsLibraryOfBothGenerations)
{
    {
        NoHome noHome;
        SSLCallBackSet set = {};
        ASSERT_EQ(oxiOpenExtLib(EXT_LIB_SSL, &set), 0);
        EXPECT_EQ(set.supportFlag, 0u);
        EXPECT_NE(set.TLS_client_method, nullptr);
        EXPECT_NE(set.SSL_CTX_set_options, nullptr);
        EXPECT_EQ(set.SSL_library_init, nullptr);
        EXPECT_EQ(oxiCloseExtLib(EXT_LIB_SSL), 0);
    }
    FakeHome home;
    home.install("ssl_1_0", "libssl.so");
    SSLCallBackSet set = {};
    ASSERT_EQ(oxiOpenExtLib(EXT_LIB_SSL, &set), 0);
    EXPECT_EQ(FakeHome::variantOf(gExtLibDef[EXT_LIB_SSL].handle), "ssl_1_0");
    EXPECT_EQ(set.supportFlag,
              static_cast<CodUint64>(OXI_SSL_LACK_INIT | OXI_SSL_LACK_TLS_METHOD | OXI_SSL_LACK_SET_OPTION |
                                    OXI_SSL_LACK_SET_HOST));
    EXPECT_EQ(set.OPENSSL_init_ssl, nullptr);
    EXPECT_EQ(set.TLS_server_method, nullptr);
    EXPECT_NE(set.SSL_load_error_strings, nullptr);
    EXPECT_NE(set.SSL_library_init, nullptr);
    EXPECT_NE(set.SSLv23_server_method, nullptr);
    EXPECT_NE(set.SSLv23_client_method, nullptr);
    // Functions an older library lacks are expected, so looking for them must leave no error
    // behind.
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

TEST_F(SecurityTest, WalletFunctionsFrom111On)
{
    NoHome noHome;
    ASSERT_EQ(oxiLibCryptoInit(), 0);
    CodPointer handle = gExtLibDef[EXT_LIB_CRYPTO].handle;
    // The system's library has the wallet's functions: bound when taken for 1.1.1.
    ASSERT_EQ(oxiLibPkcsGetSyms(handle, OXI_CRYPTO_VERSION_1_1_1), 0);
    EXPECT_EQ(gPkcsCbSet.cryptoVersion, OXI_CRYPTO_VERSION_1_1_1);
    EXPECT_NE(gPkcsCbSet.i2d_PKCS12_bio, nullptr);
    // Both fields hold the same function, since OpenSSL counts the elements of a stack without
    // regard to their type.
    EXPECT_EQ(gPkcsCbSet.sk_PKCS7_num, gPkcsCbSet.sk_PKCS12_SAFEBAG_num);
    EXPECT_NE(gPkcsCbSet.sk_PKCS12_SAFEBAG_pop_free, nullptr);
    // Emptied so that the next check can't succeed on pointers left from this binding.
    gPkcsCbSet = PkcsCallBackSet{};
    // The same calls serve the 3.x series; an older library binds nothing.
    ASSERT_EQ(oxiLibPkcsGetSyms(handle, OXI_CRYPTO_VERSION_3_0_0), 0);
    EXPECT_NE(gPkcsCbSet.i2d_PKCS12_bio, nullptr);
    // The table is not emptied by hand this time. The call has to drop the earlier pointers
    // itself, and it still returns 0 and records the version.
    ASSERT_EQ(oxiLibPkcsGetSyms(handle, 0x1000207fU), 0);
    EXPECT_EQ(gPkcsCbSet.i2d_PKCS12_bio, nullptr);
    EXPECT_EQ(gPkcsCbSet.cryptoVersion, 0x1000207fU);
}

// Checks both edges of the range: 0x10101000 is just below it and 0x10101001 is inside, while
// 0x2FFFFFFF is still inside and 0x30000000 is out.
TEST_F(SecurityTest, Version111Series)
{
    struct Case {
        CodUint32 version;
        bool v111;
    } cases[] = {{0x1000000F, false}, {0x10100000, false}, {0x10101000, false}, {0x10101001, true},
                 {0x1010107F, true},  {0x2FFFFFFF, true},  {0x30000000, false}, {0x30200000, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(oxiCryptoIsV111(c.version), c.v111) << std::hex << c.version;
    }
}

}  // namespace
