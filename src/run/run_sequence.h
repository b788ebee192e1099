#pragma once

#include "clock.h"
#include "console.h"
#include "run_args.h"

namespace quorcap::run {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// One scheduled acquisition run on the card, start to finish. Returns the exit status.
int run_capture(const RunArgs& args, platform::Console& console, platform::Clock& clock);

}  // namespace quorcap::run
