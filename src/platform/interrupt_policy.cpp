/*
 * Keeps the record a forced quit leaves, decides what each interrupt does, waits for the card's
 * release within a grace period and gives the force-quit hint. A thread preparing a record
 * publishes it through an atomic pointer that a handler loads without locking.
 */
#include <atomic>
#include <chrono>
#include <forward_list>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

constexpr int kReleaseLookMs = 50;

std::mutex g_force_quit_mutex;  // guards g_force_quit_records
// A forward_list keeps earlier records at fixed addresses until the process ends, so a handler
// still holding an older pointer reads valid memory.
std::forward_list<PreparedRecord> g_force_quit_records;
// The latest of them; written under that mutex by whichever thread prepared it, read by a handler.
std::atomic<const PreparedRecord*> g_force_quit_record{nullptr};
static_assert(std::atomic<const PreparedRecord*>::is_always_lock_free);

void sleep_for_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void write_on_force_quit(PreparedRecord record) {
    const std::lock_guard lock(g_force_quit_mutex);
    g_force_quit_records.push_front(std::move(record));
    // Stored only after the record is in the list, so the pointer names a complete element.
    g_force_quit_record.store(&g_force_quit_records.front());
}

void tell_force_quit(int exit_status) noexcept {
    if (const PreparedRecord* record = g_force_quit_record.load()) write_prepared_record(*record, exit_status);
}

std::int64_t monotonic_ms() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

InterruptPolicy::Action InterruptPolicy::on_interrupt(std::int64_t now_ms, bool card_released,
                                                      std::int64_t grace_ms) noexcept {
    std::int64_t first = kNone;
    // Only the first call swaps kNone for its time; later calls get that first time in `first`.
    // With the first at 1000 ms and a 5000 ms grace, a call at 4000 ms ignores and one at 6500 ms
    // force-quits.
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
        // Checked after the release, so a card released at the deadline still counts.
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
