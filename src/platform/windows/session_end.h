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
// console event is not taken as this run's. Without it (no user32 or gdi32 in
// the process) it still is, outside session 0.
ConsoleEvent classify_console_event(DWORD event, DWORD session, bool window_up = false);

// Whether the hidden session window is up.
bool session_window_up();

// This process's session (0 when it cannot be told).
DWORD current_session();

// Once user32 or gdi32 is in the process, Windows no longer sends it the
// logoff and shutdown console events but WM_QUERYENDSESSION/WM_ENDSESSION to
// its top-level windows: a hidden one on a thread of its own takes them to the
// console handler, and takes WM_CLOSE (taskkill without /F) as Ctrl+C. Its
// WM_ENDSESSION is this session's own logoff. user32 is loaded and reached
// through GetProcAddress, so the program's imports stay as they are. True when
// the window is up; the first call decides, and standard error says when it
// cannot be made.
bool watch_session_end();

// Whether user32 or gdi32 is in the process.
bool user32_or_gdi32_loaded();

// The hidden window's procedure. Declared for its tests.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quorcap::platform
