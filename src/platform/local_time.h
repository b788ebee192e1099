#pragma once

#include <cstdint>
#include <ctime>

namespace quorcap::platform {

// The instant `seconds` since 1970 (UTC) as calendar fields in the machine's
// local time zone. False when the platform cannot convert it.
bool to_local_time(std::int64_t seconds, std::tm& out);

}  // namespace quorcap::platform
