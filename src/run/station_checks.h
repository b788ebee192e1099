#pragma once

#include <optional>
#include <string>

#include "platform/status_line.h"

namespace quorcap::run {

// What is made sure of before the card is opened. Each check that fails says
// why on standard error, once.

// Loads the card library from the program's own folder; its full path, or
// nothing when it is missing or not usable.
std::optional<std::string> load_card_library(platform::StatusLine& status);

// False when the output path cannot reach the card library as typed (Windows:
// characters outside the code page, or ones no file name may hold).
bool output_path_accepted(int argc, const char* const* argv, platform::StatusLine& status);

// Takes the card for this run until the process ends; false when another run
// holds it.
bool claim_card(const std::string& library_path, platform::StatusLine& status);

}  // namespace quorcap::run
