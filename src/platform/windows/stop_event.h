#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorcap::platform {

// Global\quorcap-stop-<pid>: Global, so that an operator's session reaches a
// scheduled task's run in session 0.
std::wstring stop_event_name(DWORD pid);

// SYSTEM, the Administrators and `user_sid`, full access, nothing inherited. A
// run as SYSTEM would otherwise get SYSTEM's default, which an administrator's
// PowerShell may not set.
std::wstring stop_event_sddl(std::wstring_view user_sid);

// Setting the event acts as Ctrl+C, waited for on a thread of its own: the way
// to stop a run with no console, where Task Scheduler's "End" and taskkill /F
// would end the process with the card open. A name that exists already was made
// by another process; adopting it would let its maker stop the run, so the run
// goes on without one and standard error says so.
void watch_stop_event();

// For the process's end: the watching thread leaves (or finishes acting on a
// stop already set) and is waited for, within a bound.
void end_stop_event_watch();

}  // namespace quorcap::platform
