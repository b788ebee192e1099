#include <chrono>

#include "platform/clock.h"
#include "platform/interrupts.h"

namespace quorcap::platform {

std::int64_t SystemClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An interrupt cuts the sleep short, so the run notices it at once.
void SystemClock::sleep_ms(int milliseconds) { wait_for_interrupt(milliseconds); }

}  // namespace quorcap::platform
