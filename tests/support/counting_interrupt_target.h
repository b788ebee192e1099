#pragma once

#include <atomic>

#include "platform/interrupts.h"

namespace quorcap::test {

// Stands for the run in the interrupt handlers' tests.
struct CountingInterruptTarget final : platform::InterruptTarget {
    void cancel() noexcept override { ++cancels; }
    bool card_released() const noexcept override { return released.load(); }
    std::atomic<int> cancels{0};
    std::atomic<bool> released{false};
};

}  // namespace quorcap::test
