/*
 * Checks that sysExit ends a child process with the status passed.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "sys/messages.h"

TEST(Skeleton, ChildProcessSeesExitCode) {
    auto r = qwrtest::RunInChild([] { sysExit(3); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
}
