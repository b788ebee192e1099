#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_limits.h"
#include "platform/output_folder.h"
#include "card/quor_card.h"
#include "run/run_args.h"
#include "run/run_control.h"
#include "run/run_record.h"
#include "platform/status_line.h"

namespace quorcap::run {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// What the run talks to besides the card library.
struct RunContext {
    platform::Console& console;
    platform::StatusLine& status;
    platform::Clock& clock;
    RunControl& control;
    platform::OutputFolder (*inspect_output_folder)(const std::string& path) = platform::inspect_output_folder;
    // What may cut the recording short: the file-size limit and writes over
    // it, and the room left in the output folder.
    platform::FileSizeFacts (*file_size_facts)() = platform::file_size_facts;
    platform::SpaceReading (*read_space)(const std::string& folder) = platform::read_space;
};

RunResult run_capture(const RunArgs& args, RunContext& context);
// On the caller's card object, so that a test can see its fields afterwards.
RunResult run_capture(const RunArgs& args, RunContext& context, card::QuorCard& card);

}  // namespace quorcap::run
