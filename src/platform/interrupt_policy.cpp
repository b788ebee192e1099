#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

constexpr int kReleaseLookMs = 50;

using ForceQuitHook = void (*)(int) noexcept;
// Set by the main thread before the handlers are installed; read by a handler.
std::atomic<ForceQuitHook> g_force_quit_hook{nullptr};
static_assert(std::atomic<ForceQuitHook>::is_always_lock_free);

void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void on_force_quit(void (*hook)(int exit_status) noexcept) { g_force_quit_hook.store(hook); }

void tell_force_quit(int exit_status) noexcept {
    if (const ForceQuitHook hook = g_force_quit_hook.load()) hook(exit_status);
}

std::int64_t monotonic_ms() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

InterruptPolicy::Action InterruptPolicy::on_interrupt(std::int64_t now_ms, bool card_released,
                                                      std::int64_t grace_ms) noexcept {
    std::int64_t first = kNone;
    if (first_ms_.compare_exchange_strong(first, now_ms)) return Action::cancel;
    if (card_released) return Action::ignore;
    return now_ms - first >= grace_ms ? Action::force_quit : Action::ignore;
}

bool released_within_grace(const InterruptTarget& target, const InterruptTiming& timing) {
    const auto now = timing.now_ms != nullptr ? timing.now_ms : monotonic_ms;
    const auto pause = timing.pause_ms != nullptr ? timing.pause_ms : sleep_for_ms;
    const std::int64_t deadline = now() + timing.grace_ms;
    for (;;) {
        if (target.card_released()) return true;
        if (now() >= deadline) return false;
        pause(kReleaseLookMs);
    }
}

std::string_view force_quit_hint() {
    static_assert(kForceQuitAfterMs == 5000, "the hint names the delay");
    return "quorcap: the card is still not released 5 s after the interrupt; press Ctrl+C again to force quit "
           "(the card may then stay open)";
}

}  // namespace quorcap::platform
