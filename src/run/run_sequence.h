#pragma once

#include "clock.h"
#include "console.h"
#include "run_args.h"
#include "run_control.h"
#include "status_line.h"

namespace quorcap::run {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// What the run talks to besides the card library.
struct RunContext {
    platform::Console& console;
    platform::StatusLine& status;
    platform::Clock& clock;
    RunControl& control;
};

// One scheduled acquisition run on the card, start to finish. Returns the exit status.
int run_capture(const RunArgs& args, RunContext& context);

}  // namespace quorcap::run
