#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorcap::platform {

// The name of the clean-stop event of the run in process `pid`:
// Global\quorcap-stop-<pid>. Global, so that an operator's session reaches a
// scheduled task's run in session 0.
std::wstring stop_event_name(DWORD pid);

// Who may set a run's stop event, as SDDL text: SYSTEM, the Administrators and
// the run's own user (`user_sid`, "S-1-5-21-..."), each with full access, and
// nothing inherited. A run as SYSTEM (a task with /RU SYSTEM) would otherwise
// get SYSTEM's default, which an administrator's PowerShell may not set.
std::wstring stop_event_sddl(std::wstring_view user_sid);

// Creates this run's stop event (manual-reset) and a thread that waits on it:
// setting it acts as Ctrl+C does. The way to stop a run that has no console
// (a scheduled task's), where Task Scheduler's "End" and taskkill /F would end
// the process with the card open. A name that exists already was made by
// another process (a squatter, or a process that took a reused pid): adopting
// it would let its maker stop the run, or stop it at once if set. The run then
// goes on without a stop event and standard error says so.
void watch_stop_event();

}  // namespace quorcap::platform
