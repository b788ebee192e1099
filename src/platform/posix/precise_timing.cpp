#include <sys/prctl.h>

#include "platform/precise_timing.h"

namespace quorcap::platform {

// The default slack lets the kernel end a sleep up to 50 us late to batch wake-ups.
PreciseTiming::PreciseTiming() : saved_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // 1 ns: as little as the kernel allows
}

PreciseTiming::~PreciseTiming() {
    if (saved_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
}

}  // namespace quorcap::platform
