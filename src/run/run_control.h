#pragma once

#include <atomic>

#include "platform/interrupts.h"

namespace quorcap::run {

// The run's one cancellation flag, cleared by the platform's interrupt handler
// (a signal handler or a console control thread), and whether the card is
// still held, which the device's lease records and the interrupt handling reads.
class RunControl final : public platform::InterruptTarget {
public:
    void cancel() noexcept override { keep_waiting.store(false); }
    bool stop_requested() const noexcept { return !keep_waiting.load(); }

    bool card_released() const noexcept override { return card_released_.load(); }
    // Also when the device was never opened.
    void mark_card_released() noexcept { card_released_.store(true); }

    // Cleared only by cancel(); the start wait takes it as it is.
    std::atomic<bool> keep_waiting{true};

private:
    std::atomic<bool> card_released_{false};
};

}  // namespace quorcap::run
