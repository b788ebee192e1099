#pragma once

#include <windows.h>

namespace quorcap::platform {

enum class ConsoleEvent {
    interrupt,       // Ctrl+C, Ctrl+Break: cancel
    ending,          // the process ends when the handler returns: cancel, hold on until released
    not_this_run,    // another user's logoff reaching a run in session 0: keep capturing
    unknown,
};

// Session 0, where a scheduled task runs when nobody need be logged on, hears
// every user's logoff. The logoff event does not say whose it is: with the
// hidden window up, which hears this session's own logoff only, the event is
// not taken as this run's; without it, outside session 0, it still is (Windows
// sends that event to services only, which is why every run makes the window).
ConsoleEvent classify_console_event(DWORD event, DWORD session, bool window_up = false);

bool session_window_up();

// This process's window, null until it is up.
HWND session_window();

// 0 when it cannot be told.
DWORD current_session();

// An interactive process hears its own session's logoff, and once user32 or
// gdi32 is in the process a shutdown too, only as WM_ENDSESSION to a top-level
// window: a hidden window on a thread of its own takes them, and WM_CLOSE
// (taskkill without /F), to the run's cancel. user32 through GetProcAddress
// keeps the program's imports as they are. True when the window is up; the
// first call decides, and standard error says when it cannot be made.
bool watch_session_end();

// On a thread of its own, once per process: the caller never waits for user32
// or the window.
void start_session_window(bool (*make)() = watch_session_end);

// For the process's end, once the run is over: waits a while for a maker still
// at work, then destroys the window on its own thread and waits for that thread
// to leave. Idempotent; the window is not made again after it.
void end_session_window();

// Declared for its tests.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quorcap::platform
