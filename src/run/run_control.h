#pragma once

#include <atomic>

#include "platform/interrupts.h"

namespace quorcap::run {

// The run's flags that an interrupt touches. cancel() is called by the
// platform's interrupt handler (a signal handler or a console control thread);
// the run reads the flags from its poll loops on the main thread and says when
// it no longer holds the card.
class RunControl final : public platform::InterruptTarget {
public:
    void cancel() noexcept override {
        keep_waiting.store(false);
        stop_requested_.store(true);
    }
    bool card_released() const noexcept override { return card_released_.load(); }

    bool stop_requested() const noexcept { return stop_requested_.load(); }
    // The device is deleted, or was never opened: nothing left to release.
    void mark_card_released() noexcept { card_released_.store(true); }

    // Cleared only by cancel(): the start wait ends.
    std::atomic<bool> keep_waiting{true};

private:
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> card_released_{false};
};

}  // namespace quorcap::run
