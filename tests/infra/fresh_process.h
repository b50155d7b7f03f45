// Helpers of tests over stand-in libraries that a test loads itself: a run in a fresh process of
// the test binary, where nothing is loaded or initialised yet, and typed look-ups of the
// stand-in's own control functions.
#ifndef TESTS_INFRA_FRESH_PROCESS_H
#define TESTS_INFRA_FRESH_PROCESS_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Runs body in a fresh process of this binary; it passes when body records no failure.
#define IN_FRESH_PROCESS(body)                                              \
    do {                                                                    \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                     \
        EXPECT_EXIT({ body; exit(::testing::Test::HasFailure() ? 1 : 0); }, \
                    ::testing::ExitedWithCode(0), "");                      \
    } while (0)

template <typename F>
F fakeFn(void* lib, const char* name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

#endif  // TESTS_INFRA_FRESH_PROCESS_H
