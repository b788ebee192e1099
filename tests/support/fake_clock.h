#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/clock.h"

namespace quorcap::test {

// Thrown by FakeClock past its step budget, so that a wait that never ends
// fails the test that started it instead of hanging until the ctest timeout.
struct StepBudgetExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A clock the test drives: each sleep advances it by the time slept, at once.
class FakeClock final : public platform::Clock {
public:
    // 10,000 polls are 1,000 s of run time: far more than any test waits.
    explicit FakeClock(std::int64_t start_ms, int step_budget = 10'000) : now_(start_ms), budget_(step_budget) {}

    std::int64_t now_ms() override {
        ++readings;
        return now_;
    }
    bool sleep_ms(int milliseconds) override {
        if (sleeps >= budget_) {
            const std::string what = "the fake clock slept " + std::to_string(sleeps) +
                                     " times, its whole step budget: the wait under test never ends";
            ADD_FAILURE() << what;
            throw StepBudgetExceeded(what);
        }
        ++sleeps;
        now_ += milliseconds;
        if (on_sleep) on_sleep();
        return sleeps == woken_by_sleep;
    }

    std::string unsynchronized_reason() override { return unsynchronized; }
    platform::ClockSyncFacts sync_facts() override { return sync; }
    // Time that passes without a sleep: the process was stopped, or starved of CPU.
    void advance(std::int64_t milliseconds) { now_ += milliseconds; }

    int readings = 0;
    int sleeps = 0;
    std::function<void()> on_sleep;  // runs after each sleep, e.g. to report completion
    int woken_by_sleep = 0;          // this sleep ends woken, as an interrupt's wake-up ends it; 0: none
    std::string unsynchronized;      // what the clock says of its synchronization
    platform::ClockSyncFacts sync;   // ... and as facts

private:
    std::int64_t now_;
    int budget_;
};

}  // namespace quorcap::test
