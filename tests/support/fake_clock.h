#pragma once

#include <cstdint>
#include <functional>

#include "clock.h"

namespace quorcap::test {

// A clock the test drives: each sleep advances it by the time slept, at once.
class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(std::int64_t start_ms) : now_(start_ms) {}

    std::int64_t now_ms() override {
        ++readings;
        return now_;
    }
    void sleep_ms(int milliseconds) override {
        ++sleeps;
        now_ += milliseconds;
        if (on_sleep) on_sleep();
    }

    int readings = 0;
    int sleeps = 0;
    std::function<void()> on_sleep;  // runs after each sleep, e.g. to report completion

private:
    std::int64_t now_;
};

}  // namespace quorcap::test
