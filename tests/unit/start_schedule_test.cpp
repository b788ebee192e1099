/*
 * Tests wait_for_start against a fake clock and checks format_start_stamp on extreme instants.
 * Each wait case starts the clock at a set reading, may clear the keep-waiting flag from the
 * clock's sleep hook, and then checks the result, the sleep count and, where given, the
 * clock-reading count. A successful wait that slept must stop inside the window that ends
 * kStartLeadMs before the start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "fake_clock.h"
#include "run/start_schedule.h"

namespace quorcap::run {
namespace {

using test::FakeClock;

constexpr std::int64_t kStart = 1'700'000'000;  // seconds
constexpr std::int64_t kStartMs = kStart * 1000;

struct WaitCase {
    const char* name;
    std::int64_t start_time;   // seconds
    std::int64_t clock_ms;     // the clock when the wait begins
    bool stop_on_entry;        // a stop was requested before the wait began
    int stop_at_sleep;         // a stop is requested during this sleep; 0: never
    bool wakes;                // ... and wakes it, as the interrupt handler does
    bool result;
    int sleeps;
    int readings;              // -1: not checked
};

class WaitForStart : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForStart, SleepsUntilTheLeadWindowOrAStop) {
    const WaitCase& c = GetParam();
    FakeClock clock(c.clock_ms);
    // A stop before entry leaves the flag false from the start, so the wait must return false
    // without reading the clock.
    std::atomic<bool> keep_waiting{!c.stop_on_entry};
    // The hook fires on every fake sleep and clears the flag only during the sleep whose count
    // equals stop_at_sleep, modelling a stop that arrives mid-wait.
    clock.on_sleep = [&] {
        if (clock.sleeps == c.stop_at_sleep) keep_waiting = false;
    };
    // Only waking cases make that sleep return early; otherwise the flag is seen only after the
    // sleep ends.
    if (c.wakes) clock.woken_by_sleep = c.stop_at_sleep;
    EXPECT_EQ(wait_for_start(c.start_time, keep_waiting, clock), c.result);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    if (c.readings >= 0) {
        EXPECT_EQ(clock.readings, c.readings);
    }
    // Checked only when the wait slept, because with no sleep the clock may already be past the
    // start, as in the case that starts 5000 ms late.
    if (c.result && c.sleeps > 0) {
        // Armed inside the window: not a whole poll period early, not late.
        const std::int64_t lead = start_time_ms(c.start_time) - clock.now_ms();
        EXPECT_GE(lead, kStartLeadMs - kPollPeriodMs);
        EXPECT_LT(lead, kStartLeadMs);
    }
}

const WaitCase kWaitCases[] = {
    {"StartInThePastNeedsOneReading", kStart, kStartMs + 5000, false, 0, false, true, 0, 1},
    {"ExactlyTheLeadAheadSleepsOnceMore", kStart, kStartMs - kStartLeadMs, false, 0, false, true, 1, 2},
    {"TenSecondsAheadEndsInsideTheWindow", kStart, kStartMs - 10'000, false, 0, false, true, 96, -1},
    {"StoppedOnEntryReadsNoClock", kStart, 0, true, 0, false, false, 0, 0},
    {"AStopThatWakesEndsThatSleep", kStart, kStartMs - 60'000, false, 3, true, false, 3, -1},
    // No wake-up (the handler had no pipe): the flag alone ends the wait.
    {"AStopWithoutAWakeEndsAfterThatSleep", kStart, kStartMs - 60'000, false, 3, false, false, 3, -1},
    {"EarliestStartDoesNotOverflow", INT64_MIN, kStartMs, false, 0, false, true, 0, 1},
    {"LatestStartDoesNotOverflow", INT64_MAX, kStartMs, false, 2, true, false, 2, -1},
};

// Uses each case's name as the test name, so names must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, WaitForStart, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatStartStamp, IsAlwaysFourteenDigits) {
    // The inputs cover both int64 extremes, zero, the second past 32 bits, and the last and first
    // seconds around year 9999.
    for (const std::int64_t t : {INT64_MIN, std::int64_t{-62'167'219'201}, std::int64_t{-1}, std::int64_t{0},
                                 std::int64_t{2'147'483'648}, std::int64_t{32'535'215'999},
                                 std::int64_t{253'402'300'799}, std::int64_t{253'402'300'800}, INT64_MAX}) {
        const std::string stamp = format_start_stamp(t);
        EXPECT_EQ(stamp.size(), 14u) << t << " -> " << stamp;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << t << " -> " << stamp;
    }
}

TEST(FormatStartStamp, InstantsBeyondFourDigitYearsShowTheNearestStamp) {
    // Instants past year 9999 clamp to the last stamp, and those before year 0 clamp to the first.
    EXPECT_EQ(format_start_stamp(INT64_MAX), "99991231235959");
    EXPECT_EQ(format_start_stamp(INT64_MIN), "00000101000000");
}

}  // namespace
}  // namespace quorcap::run
