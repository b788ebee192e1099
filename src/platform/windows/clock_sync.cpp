#include "platform/clock.h"

namespace quorcap::platform {

// Windows offers a normal user no supported query of the time service's state;
// the operator checks it with w32tm before the run.
int kernel_clock_state(int*) { return -1; }

std::string SystemClock::unsynchronized_reason() { return {}; }

ClockSyncFacts SystemClock::sync_facts() { return {}; }

}  // namespace quorcap::platform
