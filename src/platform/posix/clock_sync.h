#pragma once

#include <string>

namespace quorcap::platform {

// The kernel's clock discipline state as ntp_adjtime reports it, in words;
// empty when the clock is synchronized.
std::string describe_clock_sync(int state, int status);

}  // namespace quorcap::platform
