#include <gtest/gtest.h>
#include "interface/qxsr.h"
TEST(Smoke, Version) { EXPECT_STREQ(qxsr_getCoreVersion(), "QXSRCore V2.2.0"); }
