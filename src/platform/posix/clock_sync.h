#pragma once

#include <string>

#include "platform/clock.h"

namespace quorcap::platform {

// Empty when the clock is synchronized.
std::string describe_clock_sync(int state, int status);

// The same reading as facts: `max_error_us` is the kernel's maxerror. A state
// of -1 (no reading) tells nothing.
ClockSyncFacts clock_sync_facts(int state, int status, long max_error_us);

}  // namespace quorcap::platform
