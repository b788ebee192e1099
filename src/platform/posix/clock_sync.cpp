/*
 * Reads the kernel's clock discipline with ntp_adjtime, which changes nothing because the timex
 * has no mode bits set, and turns that reading into a warning sentence or into facts. The facts
 * are whether the clock is synchronized and its maximum error in milliseconds.
 * SystemClock::unsynchronized_reason reads through sources_, while SystemClock::sync_facts calls
 * ntp_adjtime itself; both treat a state of -1 as no reading.
 */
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

ClockSyncFacts clock_sync_facts(int state, int status, long max_error_us) {
    if (state == -1) return {};
    // Example: a kernel maxerror of 2500 us becomes 2.5 ms.
    return {state != TIME_ERROR && (status & STA_UNSYNC) == 0, static_cast<double>(max_error_us) / 1000.0};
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

namespace quorcap::platform {

ClockSyncFacts SystemClock::sync_facts() {
    timex reading{};
    const int state = ntp_adjtime(&reading);
    return clock_sync_facts(state, reading.status, reading.maxerror);
}

}  // namespace quorcap::platform
