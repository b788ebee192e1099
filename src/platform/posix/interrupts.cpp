#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

InterruptTarget* g_target = nullptr;
InterruptPolicy g_policy;
std::atomic<bool> g_interrupted{false};
// Self-pipe: the handler writes a byte, the sleeping main thread polls the read
// end. A signal may be delivered to any thread (the card library has its own),
// so interrupting the main thread's sleep by EINTR alone would not do.
int g_wake[2] = {-1, -1};

constexpr char kForceQuitHint[] =
    "quorcap: the card is still not released 5 s after the interrupt; press Ctrl+C again to force quit "
    "(the card may then stay open)\n";
static_assert(kForceQuitAfterMs == 5000, "the hint names the delay");

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    switch (g_policy.on_interrupt(monotonic_ns() / 1'000'000, g_target->card_released())) {
    case InterruptPolicy::Action::cancel:
        g_interrupted.store(true);
        g_target->cancel();
        if (write(g_wake[1], "!", 1) < 0) {
            // Full or closed pipe: the flag above still ends the next sleep.
        }
        alarm(static_cast<unsigned>(kForceQuitAfterMs / 1000));
        break;
    case InterruptPolicy::Action::ignore:
        break;
    case InterruptPolicy::Action::force_quit:
        // The default action ends the process with the signal's status once
        // this handler returns and the signal is unblocked.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        break;
    }
    errno = saved_errno;
}

void on_release_overdue(int) {
    const int saved_errno = errno;
    if (!g_target->card_released() && write(STDERR_FILENO, kForceQuitHint, sizeof kForceQuitHint - 1) < 0) {
        // Nowhere to say it.
    }
    errno = saved_errno;
}

void handle(int signal_number, void (*handler)(int), bool unless_ignored) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (unless_ignored && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the card library's own calls go on
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_handlers(InterruptTarget& target) {
    g_target = &target;
    if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) handle(signal_number, on_interrupt, true);
    handle(SIGALRM, on_release_overdue, false);
    // A closed output pipe (a logger that died, `| head`) must not end a capture
    // with the card open: the write fails and the run goes on.
    signal(SIGPIPE, SIG_IGN);
}

bool wait_for_interrupt(int milliseconds) {
    const std::int64_t deadline = monotonic_ns() + std::int64_t{milliseconds} * 1'000'000;
    for (;;) {
        if (g_interrupted.load()) return true;
        const std::int64_t left = deadline - monotonic_ns();
        if (left <= 0) return false;
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        if (g_wake[0] >= 0) {
            pollfd wake{g_wake[0], POLLIN, 0};
            if (ppoll(&wake, 1, &timeout, nullptr) > 0) return true;
        } else {
            nanosleep(&timeout, nullptr);
        }
        // Woken by another signal (EINTR): the rest of the slice is slept out.
    }
}

}  // namespace quorcap::platform
