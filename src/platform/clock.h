#pragma once

#include <cstdint>
#include <string>

namespace quorcap::platform {

// Time as the run sees it: the wall clock in milliseconds since 1970 (UTC) and a
// sleep. Passed in so that tests drive time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() = 0;
    virtual void sleep_ms(int milliseconds) = 0;
    // Why the clock cannot be trusted to the lead's half second (the system says
    // it is not synchronized); empty when nothing is known against it.
    virtual std::string unsynchronized_reason() { return {}; }
};

// The system clock, truncated toward zero to milliseconds, and the platform's
// sleep, which an interrupt cuts short.
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() override;
    void sleep_ms(int milliseconds) override;
    std::string unsynchronized_reason() override;
};

}  // namespace quorcap::platform
