/*
 * Supplies the real clock: monotonic nanoseconds from steady_clock, the wake and kernel-state
 * sources, and wall time in milliseconds. It also provides a sleep that returns true as soon as a
 * wake arrives.
 */
#include <chrono>

#include "platform/clock.h"
#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

std::int64_t steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ClockSources system_clock_sources() { return {steady_ns, wait_for_wake, kernel_clock_state}; }

std::int64_t SystemClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool SystemClock::sleep_ms(int milliseconds) {
    // Kept as 64-bit nanoseconds, so 250 ms becomes 250,000,000 without overflow. Zero or negative
    // returns false at once.
    std::int64_t left = std::int64_t{milliseconds} * 1'000'000;
    if (left <= 0) return false;
    const std::int64_t deadline = sources_.monotonic_ns() + left;
    for (;;) {
        // Only a wake ends the sleep early; the deadline is measured against the monotonic source.
        if (sources_.wait_for_wake(left)) return true;
        // A wait cut short by some other signal sleeps out the rest.
        left = deadline - sources_.monotonic_ns();
        if (left <= 0) return false;
    }
}

}  // namespace quorcap::platform
