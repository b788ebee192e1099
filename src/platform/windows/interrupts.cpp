#include "platform/windows/interrupts.h"

#include "platform/interrupts.h"
#include "platform/windows/session_end.h"
#include "platform/windows/stop_event.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quorcap::platform {
namespace {

InterruptTarget* g_target = nullptr;
InterruptPolicy g_policy;
HANDLE g_wake = nullptr;  // manual-reset: once set, every later sleep ends at once

// Windows ends the process when the handler of a close, logoff or shutdown
// returns, or about 5 s after the event.
constexpr DWORD kCloseGraceMs = 4500;

constexpr char kForceQuitHint[] =
    "quorcap: the card is still not released 5 s after the interrupt; press Ctrl+C again to force quit "
    "(the card may then stay open)\r\n";
static_assert(kForceQuitAfterMs == 5000, "the hint names the delay");

// Polled: the release flag is all this thread shares with the run.
bool wait_for_release(DWORD limit_ms) {
    for (DWORD waited = 0; waited < limit_ms; waited += 50) {
        if (g_target->card_released()) return true;
        Sleep(50);
    }
    return g_target->card_released();
}

void tell_force_quit() {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kForceQuitHint, sizeof kForceQuitHint - 1, &written, nullptr);
}

// A waitable timer for the main thread's sleeps: the high-resolution kind keeps
// a 100 ms sleep at 100 ms instead of up to one 15.6 ms timer tick longer.
HANDLE sleep_timer() {
    static const HANDLE timer = [] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        return made != nullptr ? made : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }();
    return timer;
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
    const ConsoleEvent meaning = classify_console_event(event, current_session());
    if (meaning == ConsoleEvent::not_this_run) return TRUE;  // the default handler would end the run
    if (meaning == ConsoleEvent::unknown) return FALSE;
    const bool ending = meaning == ConsoleEvent::ending;
    // Windows runs each event's handler on a thread of its own, so waiting here
    // holds up neither the run nor a later event.
    switch (g_policy.on_interrupt(static_cast<std::int64_t>(GetTickCount64()), g_target->card_released())) {
    case InterruptPolicy::Action::cancel:
        g_target->cancel();
        if (g_wake != nullptr) SetEvent(g_wake);
        if (ending) wait_for_release(kCloseGraceMs);
        else if (!wait_for_release(static_cast<DWORD>(kForceQuitAfterMs))) tell_force_quit();
        return TRUE;
    case InterruptPolicy::Action::ignore:
        if (ending) wait_for_release(kCloseGraceMs);
        return TRUE;
    case InterruptPolicy::Action::force_quit:
        return FALSE;  // the default handler ends the process
    }
    return FALSE;
}

void install_interrupt_handlers(InterruptTarget& target) {
    g_target = &target;
    if (g_wake == nullptr) g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    watch_stop_event();
}

bool wait_for_interrupt(int milliseconds) {
    if (g_wake != nullptr && WaitForSingleObject(g_wake, 0) == WAIT_OBJECT_0) return true;
    HANDLE timer = sleep_timer();
    LARGE_INTEGER due{};
    due.QuadPart = -10'000LL * milliseconds;  // relative, in 100 ns units
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        return g_wake != nullptr ? WaitForSingleObject(g_wake, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0
                                 : (Sleep(static_cast<DWORD>(milliseconds)), false);
    }
    const HANDLE handles[] = {timer, g_wake};
    const DWORD count = g_wake != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

}  // namespace quorcap::platform
