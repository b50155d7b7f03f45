// A temporary ZORDB_HOME whose lib folder holds the stand-in libraries a test puts there.
#ifndef TESTS_INFRA_FAKE_HOME_H
#define TESTS_INFRA_FAKE_HOME_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "infra/temp_dir.h"

class FakeHome {
public:
    FakeHome()
    {
        const char* old = getenv("ZORDB_HOME");
        hadHome_ = old != nullptr;
        oldHome_ = old != nullptr ? old : "";
        std::filesystem::create_directories(dir_ / "lib");
        setenv("ZORDB_HOME", dir_.path().c_str(), 1);
    }
    ~FakeHome()
    {
        if (hadHome_) {
            setenv("ZORDB_HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("ZORDB_HOME");
        }
    }
    FakeHome(const FakeHome&) = delete;
    FakeHome& operator=(const FakeHome&) = delete;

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
    bool hadHome_ = false;
    std::string oldHome_;
};

// The environment without ZORDB_HOME while it lives.
class NoHome {
public:
    NoHome()
    {
        const char* old = getenv("ZORDB_HOME");
        hadHome_ = old != nullptr;
        oldHome_ = old != nullptr ? old : "";
        unsetenv("ZORDB_HOME");
    }
    ~NoHome()
    {
        if (hadHome_) {
            setenv("ZORDB_HOME", oldHome_.c_str(), 1);
        }
    }

private:
    bool hadHome_ = false;
    std::string oldHome_;
};

#endif  // TESTS_INFRA_FAKE_HOME_H
