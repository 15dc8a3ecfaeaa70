/*
 * Drives XC_TimeOut with an injected tick source, so the 32-bit tick wrap can be tested without
 * waiting. A second test checks the real tick source.
 */
#include "XC_TimeOut.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {
// The fake clock only moves when the test changes this value.
uint32_t g_FakeTick = 0;
uint32_t FakeTick() { return g_FakeTick; }
} // namespace

TEST(XC_TimeOut, TimesOutStrictlyAfterTheLimitAlsoAcrossTheTickWrap)
{
    // For the last start, start + 60000 wraps to 29999, yet the unsigned elapsed time is still
    // 60000.
    for (uint32_t start : {0u, 1000u, 0xFFFFFFFFu - 30000u}) {
        SCOPED_TRACE(start);
        g_FakeTick = start;
        XC_TimeOut timeout(FakeTick);
        EXPECT_FALSE(timeout.IsTimeOut());

        g_FakeTick = start + 60000u;
        // Elapsed time equal to the limit is not yet a timeout; only 60001 is.
        EXPECT_FALSE(timeout.Check(60000));
        EXPECT_FALSE(timeout.IsTimeOut());

        g_FakeTick = start + 60001u;
        EXPECT_TRUE(timeout.Check(60000));
        EXPECT_TRUE(timeout.IsTimeOut());
        // The stopwatch restarted; the flag stays until Reset.
        EXPECT_FALSE(timeout.Check(60000));
        EXPECT_TRUE(timeout.IsTimeOut());
        g_FakeTick += 60001u;
        EXPECT_TRUE(timeout.Check(60000));

        timeout.Reset();
        EXPECT_FALSE(timeout.IsTimeOut());
        // The stopwatch restarted at the last timed-out Check and the tick has not moved, so
        // elapsed is 0, which does not exceed 0.
        EXPECT_FALSE(timeout.Check(0));
    }
}

TEST(XC_TimeOut, RealTickCountAdvances)
{
    XC_TimeOut timeout;
    uint32_t begin = XF_GetTickCount();
    // Spinning until at least 3 ms have passed makes sure Check(1) sees more than its limit.
    while (XF_GetTickCount() - begin < 3) {
    }
    EXPECT_TRUE(timeout.Check(1));
}
