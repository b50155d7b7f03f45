// Placeholder replaced below.
#include <gtest/gtest.h>
#include "qacli.h"
TEST(Handle, Version) { EXPECT_STREQ(qacGetVersion(), "r63ed2o4r6"); }
