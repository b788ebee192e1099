#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorcap::platform {

// msvcrt's own wide parse (__wgetmainargs), so that they match `main`'s argv one
// for one; msvcrt is imported already, shell32 and with it user32 are not.
// Falls back to split_command_line(GetCommandLineW()) should the runtime refuse.
std::vector<std::wstring> runtime_arguments();

// Used only when __wgetmainargs fails (out of memory); a split whose count
// differs from argc is not used. Rules: the program name runs to the next blank
// outside quotation marks, each mark only toggling the grouping, backslashes
// literal; then 2n backslashes before a mark give n and a grouping mark, 2n+1
// give n and a literal mark, and "" inside a group is a literal one with the
// group still open (CommandLineToArgvW closes it, and ends a quoted program
// name at its closing mark). Matches Wine's msvcrt after a plain program name,
// not for names holding "" or \"; Windows' msvcrt.dll has not been compared.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace quorcap::platform
