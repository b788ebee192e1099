#include <windows.h>

#include "platform/precise_timing.h"

namespace quorcap::platform {

// With the process raised to above normal for the run (raise_priority_for_run),
// highest puts this thread at 12, above every thread of a normal program. In a
// below-normal process, a scheduled task's default, it would reach only 8, the
// level of an ordinary thread. Needs no privilege.
PreciseTiming::PreciseTiming() : saved_(GetThreadPriority(GetCurrentThread())) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

PreciseTiming::~PreciseTiming() {
    if (saved_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), static_cast<int>(saved_));
}

}  // namespace quorcap::platform
