/*
 * Checks how a kernel clock state and its status bits become a sync verdict, which is worked out
 * three ways that must agree: describe_clock_sync's reason (empty when synchronized),
 * clock_sync_facts, which adds an error bound, and a SystemClock built from three injected hooks.
 * A state of -1 means there is no reading, so nothing is known and nothing is warned.
 */
#include <gtest/gtest.h>
#include <sys/timex.h>

#include "platform/clock.h"
#include "platform/posix/clock_sync.h"

namespace quorcap::platform {
namespace {

struct SyncCase {
    const char* name;
    int state;
    int status;
    bool synchronized;
};

class ClockSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(ClockSync, UnsynchronizedWhenTheKernelSaysSo) {
    const auto& c = GetParam();
    const std::string reason = describe_clock_sync(c.state, c.status);
    EXPECT_EQ(reason.empty(), c.synchronized) << reason;
}

INSTANTIATE_TEST_SUITE_P(
    KernelStates, ClockSync,
    ::testing::Values(SyncCase{"ntp_synchronized", TIME_OK, STA_PLL, true},
                      SyncCase{"leap_second_pending", TIME_INS, STA_PLL | STA_INS, true},
                      SyncCase{"never_synchronized", TIME_ERROR, STA_UNSYNC, false},
                      SyncCase{"unsync_flag_alone", TIME_OK, STA_UNSYNC, false},
                      SyncCase{"error_state_alone", TIME_ERROR, STA_PLL, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ClockSync, FactsAgreeWithTheWarningAndCarryTheErrorBound) {
    const auto& c = GetParam();
    // 12'500 comes back as 12.5, so the third argument is read in thousandths of a millisecond.
    const ClockSyncFacts facts = clock_sync_facts(c.state, c.status, 12'500);
    ASSERT_TRUE(facts.synchronized.has_value());
    EXPECT_EQ(*facts.synchronized, c.synchronized);
    ASSERT_TRUE(facts.max_error_ms.has_value());
    EXPECT_DOUBLE_EQ(*facts.max_error_ms, 12.5);
}

TEST(ClockSyncFacts, NoReadingTellsNothing) {
    const ClockSyncFacts facts = clock_sync_facts(-1, 0, 0);
    EXPECT_FALSE(facts.synchronized.has_value());
    EXPECT_FALSE(facts.max_error_ms.has_value());
}

// The same states read through the system clock, as the run asks it.
SyncCase g_kernel;
// Returns the case the running test stored in g_kernel, so g_kernel must be set before the clock
// is asked.
int fake_kernel_state(int* status) {
    *status = g_kernel.status;
    return g_kernel.state;
}
// The clock's other two hooks return fixed values; these tests only read its sync reason.
std::int64_t no_monotonic() { return 0; }
bool no_wait(std::int64_t) { return false; }

TEST_P(ClockSync, TheSystemClockReportsWhatTheKernelSays) {
    g_kernel = GetParam();
    SystemClock clock({no_monotonic, no_wait, fake_kernel_state});
    EXPECT_EQ(clock.unsynchronized_reason(), describe_clock_sync(g_kernel.state, g_kernel.status));
    EXPECT_EQ(clock.unsynchronized_reason().empty(), g_kernel.synchronized);
}

TEST(ClockSyncUnknown, NothingIsSaidWhenTheKernelCannotTell) {
    // A failed kernel query (-1) outweighs the STA_UNSYNC bit written with it, so no reason is
    // given.
    SystemClock clock({no_monotonic, no_wait, [](int* status) {
                           *status = STA_UNSYNC;
                           return -1;
                       }});
    EXPECT_EQ(clock.unsynchronized_reason(), "");
}

}  // namespace
}  // namespace quorcap::platform
