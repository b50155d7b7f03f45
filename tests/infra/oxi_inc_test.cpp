// Library initialisation, the build tag and the run-time library table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithm/oxi_compress.h"
#include "codepage/oxi_codepage.h"
#include "infra/error_fixture.h"
#include "infra/fake_home.h"
#include "oxi_inc.h"
#include "oxi_jni.h"
#include "security/oxi_crypto.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_dl.h"
#include "variant/var_attach.h"

namespace {

// Fixture for tests that work on process-wide state: the gExtLibDef table, the init hooks and the
// loaded function sets. Hooks are dropped before the base teardown, so one test's recordVarInit
// cannot run inside a later test's oxiInit, even when a failed ASSERT left the test early.
class OxiIncTest : public ExtLibTest {
protected:
    void TearDown() override
    {
        oxiSetInitHooks(nullptr);
        ExtLibTest::TearDown();
    }
    // Whether the dynamic linker alone finds a file of that name on this machine.
    static bool systemHas(const char* name)
    {
        // A bare name without a slash makes dlopen use the linker's own search, so the fake home
        // plays no part in the answer.
        void* h = dlopen(name, RTLD_LAZY);
        if (h != nullptr) {
            dlclose(h);
        }
        // After dlclose the handle is compared with null but not used again.
        return h != nullptr;
    }
};

TEST_F(OxiIncTest, VersionTag)
{
    EXPECT_STREQ(oxiGetVersion(), "r63ed2o4r6");
}

TEST_F(OxiIncTest, TableRows)
{
    // Each row's id is also its index into gExtLibDef, so the id comparison below proves that the
    // table is ordered by the enum. A row out of place would make oxiOpenExtLib load the wrong
    // library.
    struct Row {
        CodUint32 id;
        const char* name;
        const char* second;
        const char* runtime;
        bool check;
    } rows[] = {
        {EXT_LIB_JNI, "libjni.so", nullptr, nullptr, false},
        {EXT_LIB_SSL, "libssl.so", nullptr, "libssl.so.3", false},
        {EXT_LIB_ZSTD, "libzstd.so", nullptr, "libzstd.so.1", false},
        {EXT_LIB_LZ4, "liblz4.so", nullptr, "liblz4.so.1", false},
        {EXT_LIB_ZLIB, "libz.so", nullptr, "libz.so.1", false},
        {EXT_LIB_CRYPTO, "libcrypto.so.1.1", "libcrypto.so", "libcrypto.so.3", true},
        {EXT_LIB_BitShuffle, "libzor_bitshuffle.so", nullptr, nullptr, false},
        {EXT_LIB_UKEY, "libgm3000.1.0.so", nullptr, nullptr, false},
        {EXT_LIB_GMSSL, "libgmssl.so.3.1", nullptr, nullptr, false},
        {EXT_LIB_PCIE, "libdeviceapi.so", nullptr, nullptr, false},
    };
    // A new library id stops the build here until its row is added above.
    static_assert(sizeof(rows) / sizeof(rows[0]) == __EXT_LIB_COUNT__);
    for (const Row& r : rows) {
        const ExtLibDef& def = gExtLibDef[r.id];
        EXPECT_EQ(def.id, r.id);
        EXPECT_STREQ(def.name, r.name);
        // EXPECT_STREQ takes two null pointers as equal and null against a string as different, so
        // the nullptr entries are checked too.
        EXPECT_STREQ(def.softLinkName, r.second) << r.name;
        EXPECT_STREQ(def.runtimeName, r.runtime) << r.name;
        EXPECT_NE(def.getSyms, nullptr);
        // libcrypto alone has a check function; InitFailsOnARefusedLibcrypto shows what a refusal
        // does to oxiInit.
        EXPECT_EQ(def.check != nullptr, r.check) << r.name;
    }
}

TEST_F(OxiIncTest, HomeLibraryComesFirst)
{
    FakeHome home;
    home.install("zstd", "libzstd.so");
    ZstdCbSet set = {};
    ASSERT_EQ(oxiOpenExtLib(EXT_LIB_ZSTD, &set), 0);
    // variantOf names the fake that was loaded and gives "" for a library that is not one of the
    // fakes.
    EXPECT_EQ(FakeHome::variantOf(gExtLibDef[EXT_LIB_ZSTD].handle), "zstd");
    EXPECT_NE(set.ZSTD_getErrorName, nullptr);
    // Names that were tried without success must leave no error behind once the open succeeds.
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

TEST_F(OxiIncTest, VersionedRuntimeNameIsTriedLast)
{
    // The home holds only the versioned name; a machine with the development file finds that first.
    FakeHome home;
    home.install("lz4", "liblz4.so.1");
    Lz4CbSet set = {};
    ASSERT_EQ(oxiOpenExtLib(EXT_LIB_LZ4, &set), 0);
    // The expected result depends on the machine. With a system liblz4.so the unversioned name
    // succeeds first and variantOf gives ""; without one the search goes on to liblz4.so.1 and
    // finds the fake "lz4".
    EXPECT_EQ(FakeHome::variantOf(gExtLibDef[EXT_LIB_LZ4].handle), systemHas("liblz4.so") ? "" : "lz4");
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

TEST_F(OxiIncTest, CloseOfARowNeverOpened)
{
    // A null handle is the precondition for this test: closing such a row must do nothing and
    // succeed.
    EXPECT_EQ(gExtLibDef[EXT_LIB_PCIE].handle, nullptr);
    EXPECT_EQ(oxiCloseExtLib(EXT_LIB_PCIE), 0);
    // __EXT_LIB_COUNT__ is one past the last row. Closing it is accepted quietly, while opening it
    // is an error.
    EXPECT_EQ(oxiCloseExtLib(__EXT_LIB_COUNT__), 0);
    EXPECT_EQ(oxiOpenExtLib(__EXT_LIB_COUNT__, nullptr), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unknown run-time library");
}

TEST_F(OxiIncTest, HomePathTooLongIsPassedOn)
{
    std::string longHome(300, 'h');
    setenv("ZORDB_HOME", ("/" + longHome).c_str(), 1);
    ZstdCbSet set = {};
    // A home path of 301 characters overflows the path buffer. That error must reach the caller
    // and not be taken for a library that was not found. EXPECT is used so that unsetenv below
    // runs even on a failure.
    EXPECT_EQ(oxiOpenExtLib(EXT_LIB_ZSTD, &set), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MEMORY_OVERFLOW);
    unsetenv("ZORDB_HOME");
}

TEST_F(OxiIncTest, JavaBridge)
{
    FakeHome home;
    home.install("jni", "libjni.so");
    ExsJavaCbSet set = {};
    ASSERT_EQ(oxiOpenExtLib(EXT_LIB_JNI, &set), 0);
    // The set is read as an array of pointers, which holds as long as ExsJavaCbSet has function
    // pointers as its members. The printed index tells which symbol was left unbound.
    const CodPointer* slots = reinterpret_cast<const CodPointer*>(&set);
    for (size_t i = 0; i < sizeof(set) / sizeof(CodPointer); i++) {
        EXPECT_NE(slots[i], nullptr) << i;
    }
    // The library is closed before another one is installed under the same name, so the second
    // open has to look it up afresh.
    EXPECT_EQ(oxiCloseExtLib(EXT_LIB_JNI), 0);

    home.install("jni_missing", "libjni.so");
    EXPECT_EQ(oxiOpenExtLib(EXT_LIB_JNI, &set), -1);
    // The message joins the symbol's name with the linker's own text, which begins with the path
    // of the file.
    std::string expected =
        "failed to get symbol exjGetEnv, " + home.libPath("libjni.so") + ": undefined symbol: exjGetEnv";
    expectError(ERR_CMM_GET_SYMS_FAILED, expected.c_str());
}

// What the init hooks saw.
std::vector<std::string> gSteps;
// Result that recordVarInit hands back. It outlives a test, so InitRunsItsSteps sets it at the
// start and puts it back to 0 at the end.
CodResult gVarInitResult = 0;

CodResult recordVarInit()
{
    gSteps.push_back("varInit");
    // An error is set just for the failing case, so the test can tell the hook's own code from one
    // raised by oxiInit.
    if (gVarInitResult != 0) {
        codSetErrorCode(ERR_CMM_ARRAY_OVERFLOW);
    }
    return gVarInitResult;
}

TEST_F(OxiIncTest, InitRunsItsSteps)
{
    NoHome noHome;
    OxiInitHooks hooks = {recordVarInit};
    oxiSetInitHooks(&hooks);
    gSteps.clear();
    gVarInitResult = 0;
    // Cleared first, so that the 71 expected below must come from this oxiInit and not from an
    // earlier one in the same process.
    gDateElementIndex[static_cast<int>('Y')] = 0;
    ASSERT_EQ(oxiInit(0), 0);
    EXPECT_EQ(gSteps, std::vector<std::string>{"varInit"});
    EXPECT_EQ(gDateElementIndex[static_cast<int>('Y')], 71);  // the date-format index is built
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    // Flag 0 leaves the code pages unloaded, which is why oxiInit(0) succeeds without a home.
    EXPECT_FALSE(isCodepageInit(CODEPAGE_UCS));
    // This machine has OpenSSL 3 and zlib; no bit-shuffle library, which is no error.
    EXPECT_TRUE(oxiCryptoIsLoaded());
    EXPECT_TRUE(compressLibCbSet.zlibLoad);
    EXPECT_NE(compressLibCbSet.zlibCbSet.compress2, nullptr);
    EXPECT_FALSE(compressLibCbSet.bitshuffleLoad);

    // Bit 0 loads the code pages: without a home that fails.
    EXPECT_EQ(oxiInit(OXI_INIT_LOAD_CODEPAGE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ENV_ERROR);
    codCleanError();

    // A failing step fails the initialisation, with its own error.
    gSteps.clear();
    gVarInitResult = -1;
    // The same call has just failed with ERR_CMM_ENV_ERROR. Getting ERR_CMM_ARRAY_OVERFLOW now
    // shows that the hook runs before the code pages are loaded and that its failure ends the
    // initialisation.
    EXPECT_EQ(oxiInit(OXI_INIT_LOAD_CODEPAGE), -1);
    EXPECT_EQ(gSteps, std::vector<std::string>{"varInit"});
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ARRAY_OVERFLOW);
    codCleanError();
    gVarInitResult = 0;
}

TEST_F(OxiIncTest, InitRegistersTheTypedValueProcedures)
{
    NoHome noHome;
    oxiSetInitHooks(nullptr);  // the library's own steps
    ASSERT_EQ(oxiInit(0), 0) << codGetLastErrorMsg();
    ASSERT_NE(gAttachArray.id, TYPE_PROC_ARRAY_UNREGISTERED);
    // The id given at registration is the index of the declaration in gTypeDeclSet.arrays.
    EXPECT_EQ(gTypeDeclSet.arrays[gAttachArray.id], &gAttachArray);
    CodUint32 count = gTypeDeclSet.arrayCount;
    ASSERT_EQ(oxiInit(0), 0);
    EXPECT_EQ(gTypeDeclSet.arrayCount, count);  // once per process
}

TEST_F(OxiIncTest, InitLoadsTheCodePagesOfTheHome)
{
    ScopedEnv home("ZORDB_HOME", ZOR_CODEPAGE_HOME);
    ASSERT_EQ(oxiInit(OXI_INIT_LOAD_CODEPAGE), 0) << codGetLastErrorMsg();
    for (int id = 0; id < __CODEPAGE_COUNT__; id++) {
        EXPECT_TRUE(isCodepageInit(static_cast<CodepageId>(id))) << id;
    }
    // Code pages are process-wide; left open, they would break InitRunsItsSteps, which expects
    // CODEPAGE_UCS not to be initialised.
    oxiCodepageClose();
}

TEST_F(OxiIncTest, InitFailsOnARefusedLibcrypto)
{
    FakeHome home;
    home.install("crypto_old", "libcrypto.so.1.1");
    // A libcrypto that loads but is refused by its version check fails the whole initialisation,
    // unlike one that is absent or cannot be loaded.
    EXPECT_EQ(oxiInit(0), -1);
    expectError(ERR_CMM_CHECK_LIB_FAILED,
                "failed to check dynamic library LIBCRYPTO, the minimum version required is 1.0.0");
}

TEST_F(OxiIncTest, InitWithoutAnyOptionalLibrary)
{
    // Every optional row is taken by a stand-in without entry points: all are tolerated.
    FakeHome home;
    for (const char* name : {"libcrypto.so.1.1", "libzstd.so", "liblz4.so", "libz.so", "libzor_bitshuffle.so"}) {
        home.install("empty", name);
    }
    // Replaces the empty libcrypto that the loop has just installed under this name.
    home.install("crypto_marker", "libcrypto.so.1.1");
    ASSERT_EQ(oxiInit(0), 0);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_FALSE(oxiCryptoIsLoaded());
    EXPECT_FALSE(compressLibCbSet.zstdLoad);
    EXPECT_FALSE(compressLibCbSet.Lz4Load);
    EXPECT_FALSE(compressLibCbSet.zlibLoad);
    EXPECT_FALSE(compressLibCbSet.bitshuffleLoad);
}

TEST_F(OxiIncTest, LibraryNeedingAFunctionNoneDefinesIsPassedOver)
{
    // Opened, such a library would end the process at its first call ("symbol lookup error"): the
    // version check calls into libcrypto during the initialisation itself.
    struct Case {
        CodUint32 row;
        const char* variant;
        const char* file;
    } cases[] = {
        {EXT_LIB_CRYPTO, "crypto_unresolved", "libcrypto.so.1.1"},
        {EXT_LIB_ZLIB, "zlib_unresolved", "libz.so"},
    };
    FakeHome home;
    for (const Case& c : cases) {
        home.install(c.variant, c.file);
        std::string path = home.libPath(c.file);
        CodPointer handle = nullptr;
        // The open itself must find the undefined symbol. With lazy binding it would succeed and
        // the fault would show at the first call.
        ASSERT_EQ(codDynamicLibOpen(path.c_str(), &handle), -1) << c.file;
        // The path appears twice: once from the library's own message and once from the linker's
        // text that follows it.
        expectError(ERR_CMM_LOAD_LIB_FAILED, ("failed to load dynamic library " + path + ", " + path +
                                              ": undefined symbol: zor_fake_defined_nowhere")
                                                 .c_str());
        EXPECT_EQ(handle, nullptr);
    }

    // The system's library is taken in its place, as for a home without that file.
    ASSERT_EQ(oxiInit(0), 0) << codGetLastErrorMsg();
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    for (const Case& c : cases) {
        EXPECT_NE(gExtLibDef[c.row].handle, nullptr) << c.file;
        // An empty variant proves that the handle is not the broken fake from the home.
        EXPECT_EQ(FakeHome::variantOf(gExtLibDef[c.row].handle), "") << c.file;
    }
    EXPECT_TRUE(oxiCryptoIsLoaded());
    ASSERT_TRUE(compressLibCbSet.zlibLoad);
    CodUint32 bound = 0;
    // A real call through the loaded set: zlib's bound exceeds the input size because data that
    // does not compress still carries overhead.
    ASSERT_EQ(codZlibCompressBound(1000, &bound), 0);
    EXPECT_GT(bound, 1000u);
}

}  // namespace
