#pragma once

#include <cstdint>

namespace quorcap::platform {

// Time as the run sees it: the wall clock in milliseconds since 1970 (UTC) and a
// sleep. Passed in so that tests drive time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() = 0;
    virtual void sleep_ms(int milliseconds) = 0;
};

// The system clock, truncated toward zero to milliseconds, and the platform's sleep.
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() override;
    void sleep_ms(int milliseconds) override;
};

}  // namespace quorcap::platform
