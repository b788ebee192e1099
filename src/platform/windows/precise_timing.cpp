#include <windows.h>

#include "platform/precise_timing.h"

namespace quorcap::platform {

// Above every normal-priority thread of the station; needs no privilege.
PreciseTiming::PreciseTiming() : saved_(GetThreadPriority(GetCurrentThread())) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

PreciseTiming::~PreciseTiming() {
    if (saved_ != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), static_cast<int>(saved_));
}

}  // namespace quorcap::platform
