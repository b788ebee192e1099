#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <atomic>

#include "platform/clock.h"

namespace quorcap::run {

// Acquisition is armed once the clock is less than this far before the start.
inline constexpr std::int64_t kStartLeadMs = 500;
inline constexpr int kPollPeriodMs = 100;

// The start time in milliseconds since 1970, saturated at the 64-bit limits.
std::int64_t start_time_ms(std::int64_t start_time);

// The start time as YYYYMMDDhhmmss in local time. Always 14 digits: where the
// local conversion fails or its year has no four digits, the UTC calendar of the
// instant, held to 0000-01-01 00:00:00 .. 9999-12-31 23:59:59, is shown.
std::string format_start_stamp(std::int64_t start_time);

// False once keep_waiting is found cleared (on entry or after a sleep) or a
// sleep is woken by an interrupt. `on_poll` sees each clock reading (ms) after
// which the wait goes on.
bool wait_for_start(std::int64_t start_time, const std::atomic<bool>& keep_waiting, platform::Clock& clock,
                    const std::function<void(std::int64_t now_ms)>& on_poll = {});

}  // namespace quorcap::run
