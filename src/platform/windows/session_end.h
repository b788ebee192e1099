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
ConsoleEvent classify_console_event(DWORD event, DWORD session);

// This process's session (0 when it cannot be told).
DWORD current_session();

// Once user32 is in the process, Windows no longer sends it the logoff and
// shutdown console events but WM_QUERYENDSESSION/WM_ENDSESSION to its top-level
// windows: a hidden one on a thread of its own takes them to the console
// handler. user32 is reached through GetProcAddress, so the program's imports
// stay as they are. True when the window is up.
bool watch_session_end();

// The hidden window's procedure. Declared for its tests.
LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace quorcap::platform
