/*
 * Turns a start time in seconds since 1970 into milliseconds, a printed stamp and a wait that ends
 * just before the start. format_start_stamp prefers the local calendar and falls back to a UTC
 * calendar computed here when the local fields cannot make 14 digits. wait_for_start polls the
 * clock every kPollPeriodMs and returns true once less than kStartLeadMs remains.
 */
#include "run/start_schedule.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/local_time.h"

namespace quorcap::run {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kFirstStampSecond = -62'167'219'200;  // 0000-01-01 00:00:00 UTC
constexpr std::int64_t kLastStampSecond = 253'402'300'799;   // 9999-12-31 23:59:59 UTC

// tm_sec may be 60 for a leap second; a year outside 0 to 9999 would not print as four digits.
bool has_stamp_fields(const std::tm& tm) {
    const long year = static_cast<long>(tm.tm_year) + 1900;
    return year >= 0 && year <= 9999 && tm.tm_mon >= 0 && tm.tm_mon <= 11 && tm.tm_mday >= 1 &&
           tm.tm_mday <= 31 && tm.tm_hour >= 0 && tm.tm_hour <= 23 && tm.tm_min >= 0 && tm.tm_min <= 59 &&
           tm.tm_sec >= 0 && tm.tm_sec <= 60;
}

// Proleptic Gregorian calendar of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
std::tm utc_calendar(std::int64_t seconds) {
    // Clamping keeps every computed field inside the four-digit years.
    seconds = std::clamp(seconds, kFirstStampSecond, kLastStampSecond);
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t second_of_day = seconds % kSecondsPerDay;
    // C++ division truncates toward zero: seconds = -1 gives days 0 and second_of_day -1, adjusted
    // to day -1 and 86399, that is 1969-12-31 23:59:59.
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days;
    }
    days += 719'468;
    // Each era is 400 Gregorian years, 146097 days; the subtraction makes the division floor for
    // negative counts.
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t day_of_era = days - era * 146'097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    tm.tm_hour = static_cast<int>(second_of_day / 3600);
    tm.tm_min = static_cast<int>(second_of_day / 60 % 60);
    tm.tm_sec = static_cast<int>(second_of_day % 60);
    return tm;
}

}  // namespace

std::string format_start_stamp(std::int64_t start_time) {
    std::tm tm{};
    // A successful local conversion with out-of-range fields also falls back to UTC.
    if (!platform::to_local_time(start_time, tm) || !has_stamp_fields(tm)) tm = utc_calendar(start_time);
    std::array<char, 50> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buffer.data());
}

std::int64_t start_time_ms(std::int64_t start_time) {
    using Limits = std::numeric_limits<std::int64_t>;
    // Saturates rather than overflows: any start_time above INT64_MAX/1000 gives INT64_MAX.
    if (start_time > Limits::max() / 1000) return Limits::max();
    if (start_time < Limits::min() / 1000) return Limits::min();
    return start_time * 1000;
}

bool wait_for_start(std::int64_t start_time, const std::atomic<bool>& keep_waiting, platform::Clock& clock,
                    const std::function<void(std::int64_t now_ms)>& on_poll) {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::int64_t target = start_time_ms(start_time);
    // Armed once the clock is past target - lead; a start time of INT64_MIN seconds holds it at the lowest value.
    const std::int64_t arm_after = target < Limits::min() + kStartLeadMs ? Limits::min() : target - kStartLeadMs;
    if (!keep_waiting.load()) return false;
    for (;;) {
        const std::int64_t now = clock.now_ms();
        // keep_waiting is read once more, so a stop that arrives after the last sleep still
        // cancels.
        if (now > arm_after) return keep_waiting.load();
        // Called only for readings after which the wait goes on.
        if (on_poll) on_poll(now);
        const bool woken = clock.sleep_ms(kPollPeriodMs);
        if (woken || !keep_waiting.load()) return false;
    }
}

}  // namespace quorcap::run
