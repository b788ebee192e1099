#include <chrono>

#include "clock.h"

namespace quorcap::platform {

std::int64_t SystemClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorcap::platform
