#include "platform/interrupts.h"

namespace quorcap::platform {

InterruptPolicy::Action InterruptPolicy::on_interrupt(std::int64_t now_ms, bool card_released) noexcept {
    std::int64_t first = kNone;
    if (first_ms_.compare_exchange_strong(first, now_ms)) return Action::cancel;
    if (card_released) return Action::ignore;
    return now_ms - first >= kForceQuitAfterMs ? Action::force_quit : Action::ignore;
}

}  // namespace quorcap::platform
