/*
 * Sleeps the calling thread for the given milliseconds through the Windows Sleep call.
 */
#include <windows.h>

#include "clock.h"

namespace quorcap::platform {

void SystemClock::sleep_ms(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace quorcap::platform
