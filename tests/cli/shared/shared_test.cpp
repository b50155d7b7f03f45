// The client library as a program links it: the shared libraries, called from C.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "c_caller.h"
#include "infra/scoped_env.h"
#include "qacli.h"

namespace {

TEST(SharedLibrary, CProgramAllocatesSetsAndReadsErrors)
{
    ScopedEnv noHome("ZORDB_HOME", nullptr);
    char message[128];
    EXPECT_EQ(cCallerRun(message, sizeof(message)), 0);
    EXPECT_STREQ(message, "invalid packet size");
}

TEST(SharedLibrary, ExportsTheEntryPointsOnly)
{
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    for (const char* name : {"qacAllocHandle", "qacFreeHandle", "qacGetDiagRec", "qacSetEnvAttr", "qacGetConnAttr",
                             "qacGetMaxReverseCharsetRatio", "qacGetVersion"}) {
        EXPECT_NE(dlsym(self, name), nullptr) << name;
    }
    // Internal functions stay inside the library.
    for (const char* name : {"qacAlloc", "qacLoadEnv", "qacInitSSL", "gClientEnv"}) {
        EXPECT_EQ(dlsym(self, name), nullptr) << name;
    }
    dlclose(self);
}

}  // namespace
