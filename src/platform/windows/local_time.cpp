/*
 * Converts epoch seconds to local time with _localtime64_s and returns false when it fails.
 */
#include <time.h>

#include "platform/local_time.h"

namespace quorcap::platform {

bool to_local_time(std::int64_t seconds, std::tm& out) {
    const __time64_t t = seconds;
    return _localtime64_s(&out, &t) == 0;
}

}  // namespace quorcap::platform
