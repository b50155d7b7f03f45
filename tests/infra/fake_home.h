// A temporary ZORDB_HOME whose lib folder holds the stand-in libraries a test puts there, and the
// fixture of the tests that open run-time libraries.
#ifndef TESTS_INFRA_FAKE_HOME_H
#define TESTS_INFRA_FAKE_HOME_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "algorithm/oxi_compress.h"
#include "infra/error_fixture.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_pcie.h"
#include "security/oxi_ukey.h"

class FakeHome {
public:
    FakeHome() : home_("ZORDB_HOME", dir_.path().c_str()) { std::filesystem::create_directories(dir_ / "lib"); }

    // Copies the stand-in built as fake_<variant> into lib under fileName.
    void install(const std::string& variant, const std::string& fileName) const
    {
        std::filesystem::copy_file(fakePath(variant), dir_ / ("lib/" + fileName),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string libPath(const std::string& fileName) const { return dir_ / ("lib/" + fileName); }
    const std::string& path() const { return dir_.path(); }

    static std::string fakePath(const std::string& variant)
    {
        return std::string(ZOR_FAKE_LIB_DIR) + "/libfake_" + variant + ".so";
    }
    // The variant of an open stand-in; "" for any other library.
    static std::string variantOf(void* handle)
    {
        auto fn = reinterpret_cast<const char* (*)()>(handle != nullptr ? dlsym(handle, "zor_fake_library_name")
                                                                       : nullptr);
        return fn != nullptr ? fn() : "";
    }

private:
    TempDir dir_;
    ScopedEnv home_;
};

// The environment without ZORDB_HOME while it lives.
class NoHome {
private:
    ScopedEnv home_{"ZORDB_HOME", nullptr};
};

// Every test starts and ends with libcrypto and the compression libraries unloaded, every row of
// the run-time library table closed and the engine table empty.
class ExtLibTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        reset();
    }
    void TearDown() override
    {
        reset();
        CleanErrorTest::TearDown();
    }
    static void reset()
    {
        oxiCryptoClose();
        oxiReleaseCprsLib();
        oxiGmsslClose();
        oxiPcieClose();
        oxiLibUKeyClose();
        for (CodUint32 id = 0; id < __EXT_LIB_COUNT__; id++) {
            EXPECT_EQ(oxiCloseExtLib(id), 0);
        }
        gCbSet = CryptoCallBackSet{};
        gSecurityCbSet = SecurityCallBackSet{};
    }
};

#endif  // TESTS_INFRA_FAKE_HOME_H
