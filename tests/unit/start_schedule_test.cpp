#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "fake_clock.h"
#include "start_schedule.h"

namespace quorcap::run {
namespace {

using test::FakeClock;

constexpr std::int64_t kStart = 1'700'000'000;  // seconds
constexpr std::int64_t kStartMs = kStart * 1000;

TEST(WaitForStart, StartInThePastReturnsAfterOneReadingWithoutSleeping) {
    FakeClock clock(kStartMs + 5000);
    std::atomic<bool> keep_waiting{true};
    EXPECT_TRUE(wait_for_start(kStart, keep_waiting, clock));
    EXPECT_EQ(clock.readings, 1);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(WaitForStart, ExactlyTheLeadAheadSleepsOnceMore) {
    FakeClock clock(kStartMs - kStartLeadMs);  // now + 500 == target: not yet
    std::atomic<bool> keep_waiting{true};
    EXPECT_TRUE(wait_for_start(kStart, keep_waiting, clock));
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(clock.readings, 2);
}

TEST(WaitForStart, TenSecondsAheadEndsInsideTheLeadWindow) {
    FakeClock clock(kStartMs - 10'000);
    std::atomic<bool> keep_waiting{true};
    EXPECT_TRUE(wait_for_start(kStart, keep_waiting, clock));
    EXPECT_EQ(clock.sleeps, 96);  // 9600 ms slept: now is 400 ms before the start
    const std::int64_t lead = kStartMs - clock.now_ms();
    EXPECT_GT(lead, 400 - 1);
    EXPECT_LT(lead, kStartLeadMs);
}

TEST(WaitForStart, ClearedOnEntryReturnsFalseWithoutReadingTheClock) {
    FakeClock clock(0);
    std::atomic<bool> keep_waiting{false};
    EXPECT_FALSE(wait_for_start(kStart, keep_waiting, clock));
    EXPECT_EQ(clock.readings, 0);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST(WaitForStart, ClearedDuringTheWaitEndsAfterThatSleep) {
    FakeClock clock(kStartMs - 60'000);
    std::atomic<bool> keep_waiting{true};
    clock.on_sleep = [&] {
        if (clock.sleeps == 3) keep_waiting = false;
    };
    EXPECT_FALSE(wait_for_start(kStart, keep_waiting, clock));
    EXPECT_EQ(clock.sleeps, 3);
}

TEST(WaitForStart, ExtremeStartTimesDoNotOverflow) {
    std::atomic<bool> keep_waiting{true};
    FakeClock past(kStartMs);
    EXPECT_TRUE(wait_for_start(INT64_MIN, keep_waiting, past));
    EXPECT_EQ(past.sleeps, 0);

    FakeClock far(kStartMs);
    far.on_sleep = [&] {
        if (far.sleeps == 2) keep_waiting = false;
    };
    EXPECT_FALSE(wait_for_start(INT64_MAX, keep_waiting, far));
}

TEST(FormatStartStamp, IsAlwaysFourteenDigits) {
    for (const std::int64_t t : {INT64_MIN, std::int64_t{-62'167'219'201}, std::int64_t{-1}, std::int64_t{0},
                                 std::int64_t{2'147'483'648}, std::int64_t{32'535'215'999},
                                 std::int64_t{253'402'300'799}, std::int64_t{253'402'300'800}, INT64_MAX}) {
        const std::string stamp = format_start_stamp(t);
        EXPECT_EQ(stamp.size(), 14u) << t << " -> " << stamp;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << t << " -> " << stamp;
    }
}

TEST(FormatStartStamp, InstantsBeyondFourDigitYearsShowTheNearestStamp) {
    EXPECT_EQ(format_start_stamp(INT64_MAX), "99991231235959");
    EXPECT_EQ(format_start_stamp(INT64_MIN), "00000101000000");
}

}  // namespace
}  // namespace quorcap::run
