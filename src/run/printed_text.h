#pragma once

#include <string>
#include <string_view>

namespace quorcap::run {

// `path` fit for one warning line: each control byte (a newline, an escape
// sequence's ESC) as \xNN, so that a path can neither split the line nor
// drive the terminal. Other bytes pass as they are.
std::string printed_path(std::string_view path);

}  // namespace quorcap::run
