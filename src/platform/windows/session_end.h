#pragma once

#include <windows.h>

namespace quorcap::platform {

// What a console control event means for the run.
enum class ConsoleEvent {
    interrupt,       // Ctrl+C, Ctrl+Break: cancel
    ending,          // the process ends when the handler returns: cancel, hold on until released
    not_this_run,    // another user's logoff reaching a run in session 0: keep capturing
    unknown,
};

// `session`: this process's session; 0 is where a scheduled task runs when
// nobody need be logged on, and there every user's logoff is announced.
// The logoff event does not say whose logoff it is: with the hidden window up
// (`window_up`), which Windows tells of this session's own logoff only, the
// console event is not taken as this run's. Without it it still is, outside
// session 0 (Windows sends it to services only: interactive processes are
// ended at logoff, which is why every run makes the window).
ConsoleEvent classify_console_event(DWORD event, DWORD session, bool window_up = false);

// Whether the hidden session window is up.
bool session_window_up();

// This process's session (0 when it cannot be told).
DWORD current_session();

// An interactive process hears its own session's logoff only as
// WM_ENDSESSION to a top-level window, and once user32 or gdi32 is in the
// process a shutdown too: a hidden window on a thread of its own takes them
// to the run's cancel, and takes WM_CLOSE (taskkill without /F) as Ctrl+C.
// user32 is loaded and reached through GetProcAddress, so the program's
// imports stay as they are. True when the window is up; the first call
// decides, and standard error says when it cannot be made.
bool watch_session_end();

// Calls `make` (the window's maker) on a thread of its own, once per
// process, and returns at once: the caller never waits for user32 or the
// window. The process's end waits up to 5 s for a maker still at work.
void start_session_window(bool (*make)() = watch_session_end);

// The hidden window's procedure. Declared for its tests.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quorcap::platform
