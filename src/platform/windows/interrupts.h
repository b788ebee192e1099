#pragma once

#include <windows.h>

namespace quorcap::platform {

// Runs on a thread Windows creates for the event. Declared for its tests.
BOOL WINAPI on_console_event(DWORD event);

// The hidden window's WM_ENDSESSION: this session's own logoff or a shutdown,
// whichever it is, this run's end. Cancels and returns when the ending event's
// grace is up, as the console handler does.
void on_session_ended();

}  // namespace quorcap::platform
