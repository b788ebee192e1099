#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorcap::platform {

// What the system says of the clock's synchronization, for the run record; a
// fact it cannot tell stays empty.
struct ClockSyncFacts {
    std::optional<bool> synchronized;
    std::optional<double> max_error_ms;  // the kernel's bound on the clock's error
};

// now_ms: milliseconds since 1970 (UTC). Passed in so that tests drive time
// instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() = 0;
    // True when an interrupt ended the sleep early.
    virtual bool sleep_ms(int milliseconds) = 0;
    // Why the clock cannot be trusted to the lead's half second (the system says
    // it is not synchronized); empty when nothing is known against it.
    virtual std::string unsynchronized_reason() = 0;
    virtual ClockSyncFacts sync_facts() { return {}; }
};

// Tests replace each.
struct ClockSources {
    std::int64_t (*monotonic_ns)();
    // True when an interrupt's wake-up came.
    bool (*wait_for_wake)(std::int64_t timeout_ns);
    // The kernel's clock discipline (ntp_adjtime's state, and its status in
    // `status`); -1 when the platform cannot tell.
    int (*kernel_clock_state)(int* status);
};

ClockSources system_clock_sources();
int kernel_clock_state(int* status);

// Truncated toward zero to milliseconds; an interrupt cuts the sleep short.
class SystemClock final : public Clock {
public:
    SystemClock() : SystemClock(system_clock_sources()) {}
    explicit SystemClock(const ClockSources& sources) : sources_(sources) {}
    std::int64_t now_ms() override;
    bool sleep_ms(int milliseconds) override;
    std::string unsynchronized_reason() override;
    ClockSyncFacts sync_facts() override;

private:
    ClockSources sources_;
};

}  // namespace quorcap::platform
