#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorcap::platform {

// A command line split into arguments by the rules of the Microsoft C runtime
// and CommandLineToArgvW: the program name up to the next quotation mark (when
// quoted) or blank; then blank-separated arguments, quotation marks grouping,
// 2n backslashes before a quotation mark giving n and a grouping mark, 2n+1
// giving n and a literal quotation mark, "" inside a group a literal one.
// Ours, so that the program need not load shell32 and with it user32, which
// would stop the logoff and shutdown console events from reaching it.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace quorcap::platform
