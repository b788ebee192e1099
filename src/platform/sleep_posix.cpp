#include <cerrno>
#include <ctime>

#include "clock.h"

namespace quorcap::platform {

void SystemClock::sleep_ms(int milliseconds) {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000L};
    // A signal handler interrupts nanosleep; the rest of the slice is slept out
    // so that a poll period stays a poll period.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

}  // namespace quorcap::platform
