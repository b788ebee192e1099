#pragma once

#include <optional>
#include <string>

#include "card/card_library.h"
#include "platform/output_writer.h"
#include "platform/status_line.h"

namespace quorcap::run {

// What is made sure of before the card is opened. Each check that fails says
// why on standard error, once.

std::optional<card::CardLibraryLoad> load_card_library_or_say_why(platform::StatusLine& status);

// False when the output writer has no threads (a process limit): a write
// would then wait for its stream with the card held.
bool output_threads_running(const platform::OutputWriter& output, platform::StatusLine& status);

// False when the output path cannot reach the card library as typed (Windows:
// characters outside the code page, or ones no file name may hold).
bool output_path_accepted(int argc, const char* const* argv, platform::StatusLine& status);

// Takes the card for this run until the process ends: the station's card, or
// this install's for the simulated card; false when another run holds it.
bool claim_card(const card::CardLibraryLoad& library, platform::StatusLine& status);

}  // namespace quorcap::run
