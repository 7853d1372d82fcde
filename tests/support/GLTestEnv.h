// One GL context per test process, made current on the main thread.
#pragma once
#include <gtest/gtest.h>

namespace qxtest {

// The context handle of the shared test context.
void* glContext();

// Skips the current test with a reason when the GPU lacks a capability.
#define QX_SKIP_UNLESS(condition, reason) \
    do {                                   \
        if (!(condition))                  \
            GTEST_SKIP() << reason;        \
    } while (0)

} // namespace qxtest
