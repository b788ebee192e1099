#pragma once

#include <atomic>

namespace quorcap::platform {

// What an operator's interrupt changes. Written by the POSIX signal handler or
// the Windows console control thread; read by the run's poll loops on the main
// thread. Lock-free, so safe to write from a signal handler.
struct InterruptFlags {
    std::atomic<bool> keep_waiting{true};     // cleared: the start wait ends
    std::atomic<bool> stop_requested{false};  // set: the run is cancelled
    std::atomic<bool> run_finished{false};    // set by the run once the device is released
};
static_assert(std::atomic<bool>::is_always_lock_free);

// Routes SIGINT, SIGTERM and SIGHUP (POSIX), or Ctrl+C, Ctrl+Break and closing
// the console window (Windows), to `flags`. The first interrupt only sets the
// flags; the platform's default action is restored with it, so a second one
// ends the process at once. On POSIX a broken output pipe (SIGPIPE) is ignored,
// so that losing the console never ends a run with the card open.
void install_interrupt_handlers(InterruptFlags& flags);

}  // namespace quorcap::platform
