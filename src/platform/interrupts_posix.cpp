#include <signal.h>

#include "interrupts.h"

namespace quorcap::platform {
namespace {

InterruptFlags* g_flags = nullptr;

void on_signal(int) {
    g_flags->keep_waiting.store(false);
    g_flags->stop_requested.store(true);
}

}  // namespace

void install_interrupt_handlers(InterruptFlags& flags) {
    g_flags = &flags;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // One-shot: the handler is reset to the default on entry, so a second
    // interrupt during the release ends the process.
    action.sa_flags = SA_RESETHAND;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // A closed output pipe (a logger that died, `| head`) must not end a capture
    // with the card open: the write fails and the run goes on.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace quorcap::platform
