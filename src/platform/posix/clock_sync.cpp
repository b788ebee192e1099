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

int kernel_clock_state(int* status) {
    timex reading{};  // modes 0: only reads, needs no privilege
    const int state = ntp_adjtime(&reading);
    *status = reading.status;
    return state;
}

std::string SystemClock::unsynchronized_reason() {
    int status = 0;
    const int state = sources_.kernel_clock_state(&status);
    if (state == -1) return {};
    return describe_clock_sync(state, status);
}

}  // namespace quorcap::platform
