/*
 * Converts epoch seconds to local calendar time; returns false when the value overflows time_t or
 * localtime_r fails.
 */
#include <limits>

#include "platform/local_time.h"

namespace quorcap::platform {

bool to_local_time(std::int64_t seconds, std::tm& out) {
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max()) {
        return false;
    }
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace quorcap::platform
