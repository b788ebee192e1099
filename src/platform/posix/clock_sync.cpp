#include <sys/timex.h>

#include "platform/clock.h"
#include "platform/posix/clock_sync.h"

namespace quorcap::platform {

std::string describe_clock_sync(int state, int status) {
    if (state == TIME_ERROR || (status & STA_UNSYNC) != 0) {
        return "the system clock is not synchronized (the kernel reports it unsynchronized); the card is armed "
               "by this clock, so the capture may start on the wrong second: check timedatectl or chronyc tracking";
    }
    return {};
}

std::string SystemClock::unsynchronized_reason() {
    timex reading{};  // modes 0: only reads, needs no privilege
    const int state = ntp_adjtime(&reading);
    if (state == -1) return {};
    return describe_clock_sync(state, reading.status);
}

}  // namespace quorcap::platform
