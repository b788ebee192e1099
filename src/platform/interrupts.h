#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace quorcap::platform {

// What an interrupt asks of the run, and the one thing the interrupt handling
// needs to know of it. Called from a signal handler (POSIX) or a console control
// thread (Windows), so implementations touch nothing but lock-free atomics.
class InterruptTarget {
public:
    virtual void cancel() noexcept = 0;               // stop waiting, release the card, exit 1
    virtual bool card_released() const noexcept = 0;  // the run no longer holds the card

protected:
    ~InterruptTarget() = default;
};

// How long the card's release may take after the first interrupt before a
// further interrupt ends the process (a card library call that never returns).
inline constexpr std::int64_t kForceQuitAfterMs = 5000;

// What each interrupt does: the first cancels the run; later ones do nothing,
// unless the card is still held kForceQuitAfterMs after the first, when they
// end the process. Lock-free, so a signal handler may use it.
class InterruptPolicy {
public:
    enum class Action { cancel, ignore, force_quit };
    // `now_ms`: a monotonic clock.
    Action on_interrupt(std::int64_t now_ms, bool card_released) noexcept;

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> first_ms_{kNone};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Routes SIGINT, SIGTERM and SIGHUP (POSIX), or Ctrl+C, Ctrl+Break and closing
// the console window (Windows), through an InterruptPolicy to `target`. A signal
// that was ignored when the process started (nohup, a background job of a
// non-interactive shell) stays ignored. When the card is still held
// kForceQuitAfterMs after the first interrupt, standard error says that
// another one forces the exit. On POSIX a broken output pipe (SIGPIPE) is
// ignored, so that losing the console never ends a run with the card open.
void install_interrupt_handlers(InterruptTarget& target);

// Sleeps up to `milliseconds`, ending early once an interrupt has come (at once
// when one already has). True when an interrupt ended it. The system clock's
// sleep; before install_interrupt_handlers, a plain sleep.
bool wait_for_interrupt(int milliseconds);

}  // namespace quorcap::platform
