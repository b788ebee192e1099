#include "platform/windows/interrupts.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/interrupts.h"
#include "platform/status_line.h"
#include "platform/windows/console_text.h"
#include "platform/windows/session_end.h"
#include "platform/windows/stop_event.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quorcap::platform {
namespace {

InterruptTarget* g_target = nullptr;
InterruptPolicy g_policy;
InterruptTiming g_timing;
HANDLE g_wake = nullptr;  // manual-reset: once set, every later wait ends at once
std::atomic<std::uint32_t> g_interrupts{0};  // every console event that interrupts, written by the handlers

// Windows ends the process when the handler of a close, logoff or shutdown
// returns, or about 5 s after the event.
constexpr std::int64_t kCloseGraceMs = 4500;

void pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void tell_force_quit() {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // Over a half-drawn status line on a console.
    std::string line = is_console(error) ? status_erase() : std::string();
    line += force_quit_hint();
    line += "\r\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool released_within(std::int64_t grace_ms) {
    InterruptTiming timing = g_timing;
    timing.grace_ms = grace_ms;
    return released_within_grace(*g_target, timing);
}

// An ending event: the handler returns only when the close grace is up. Once
// the card is released the run posts its last line and main returns, and the
// process ends by itself after the writer has written what is left; returning
// earlier would end it with that line still queued.
void hold_until_ended() {
    const std::int64_t deadline = g_timing.now_ms() + kCloseGraceMs;
    released_within(kCloseGraceMs);
    for (std::int64_t now = g_timing.now_ms(); now < deadline; now = g_timing.now_ms()) {
        g_timing.pause_ms(static_cast<int>(deadline - now < 50 ? deadline - now : 50));
    }
}

// For the main thread's sleeps: the high-resolution kind keeps a 100 ms sleep
// at 100 ms instead of up to one 15.6 ms timer tick longer.
HANDLE sleep_timer() {
    static const HANDLE timer = [] {
        HANDLE made = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        return made != nullptr ? made : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }();
    return timer;
}

}  // namespace

namespace {

BOOL act_on(ConsoleEvent meaning) {
    if (meaning == ConsoleEvent::not_this_run) return TRUE;  // the default handler would end the run
    if (meaning == ConsoleEvent::unknown) return FALSE;
    const bool ending = meaning == ConsoleEvent::ending;
    g_interrupts.fetch_add(1);
    // Windows runs each event's handler on a thread of its own, so waiting here
    // holds up neither the run nor a later event.
    switch (g_policy.on_interrupt(g_timing.now_ms(), g_target->card_released(), g_timing.grace_ms)) {
    case InterruptPolicy::Action::cancel:
        g_target->cancel();
        if (g_wake != nullptr) SetEvent(g_wake);
        if (ending) hold_until_ended();
        else if (!released_within(g_timing.grace_ms)) tell_force_quit();
        return TRUE;
    case InterruptPolicy::Action::ignore:
        if (ending) hold_until_ended();
        return TRUE;
    case InterruptPolicy::Action::force_quit:
        return FALSE;  // the default handler ends the process
    }
    return FALSE;
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
    return act_on(classify_console_event(event, current_session(), session_window_up()));
}

void on_session_ended() { act_on(ConsoleEvent::ending); }

void install_interrupt_handlers(InterruptTarget& target, const InterruptTiming& timing) {
    g_target = &target;
    g_timing = timing;
    if (g_timing.now_ms == nullptr) g_timing.now_ms = monotonic_ms;
    if (g_timing.pause_ms == nullptr) g_timing.pause_ms = pause_ms;
    if (g_wake == nullptr) g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Before the card is opened, and never waited for: the start wait and the
    // arming go on while its thread makes it.
    start_session_window();
    watch_stop_event();
    // Made after the run's target, so ended before it: under Wine a process
    // that ends while one of its threads is still at work can crash or hang in
    // its end, so the threads started here are ended and waited for first.
    static const struct EndOfTheWatchers {
        ~EndOfTheWatchers() {
            end_stop_event_watch();
            end_session_window();
        }
    } end_of_the_watchers;
}

bool wait_for_wake(std::int64_t timeout_ns) {
    if (g_wake != nullptr && WaitForSingleObject(g_wake, 0) == WAIT_OBJECT_0) return true;
    HANDLE timer = sleep_timer();
    LARGE_INTEGER due{};
    due.QuadPart = -(timeout_ns / 100);  // relative, in 100 ns units
    if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        const auto ms = static_cast<DWORD>((timeout_ns + 999'999) / 1'000'000);
        return g_wake != nullptr ? WaitForSingleObject(g_wake, ms) == WAIT_OBJECT_0 : (Sleep(ms), false);
    }
    const HANDLE handles[] = {timer, g_wake};
    const DWORD count = g_wake != nullptr ? 2 : 1;
    return WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

std::uint32_t interrupts_so_far() noexcept { return g_interrupts.load(); }

// The hint is written by the console event's own thread, which nothing else waits for.
void send_interrupt_notes_to(const OutputWriter&, KeepAndSay) {}

void unblock_handled_signals() {}

// Windows has no job-control stop of a console process.
JobStopGuard::JobStopGuard() = default;
JobStopGuard::~JobStopGuard() = default;

}  // namespace quorcap::platform
