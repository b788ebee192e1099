#pragma once

#include <windows.h>

namespace quorcap::platform {

// The console control handler that install_interrupt_handlers registers; runs
// on a thread Windows creates for the event. Declared for its tests.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace quorcap::platform
