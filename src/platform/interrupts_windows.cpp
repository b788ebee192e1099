#include "interrupts_windows.h"

#include "interrupts.h"

namespace quorcap::platform {
namespace {

InterruptFlags* g_flags = nullptr;

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // A second interrupt: let the default handler end the process.
    if (g_flags->stop_requested.exchange(true)) return FALSE;
    g_flags->keep_waiting.store(false);
    if (event == CTRL_CLOSE_EVENT) {
        // Windows ends the process once this returns (or after about 5 s):
        // give the run that long to release the card. Polled: the flag is all
        // the main thread shares with this one.
        for (int waited = 0; waited < 4500 && !g_flags->run_finished.load(); waited += 50) Sleep(50);
    }
    return TRUE;
}

void install_interrupt_handlers(InterruptFlags& flags) {
    g_flags = &flags;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace quorcap::platform
