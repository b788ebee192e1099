#pragma once

#include <cstdint>
#include <ctime>

namespace quorcap::platform {

// `seconds` since 1970 (UTC). False when the platform cannot convert it.
bool to_local_time(std::int64_t seconds, std::tm& out);

}  // namespace quorcap::platform
