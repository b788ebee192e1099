#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorcap::platform {

// The arguments as the C runtime that started the program parsed them for
// `main`, in Unicode: msvcrt's own wide parse of the same command line
// (__wgetmainargs), so that they match `main`'s argv one for one, whatever
// that runtime's rules. msvcrt is already imported: no shell32, and with it no
// user32. Falls back to split_command_line(GetCommandLineW()) should the
// runtime refuse.
std::vector<std::wstring> runtime_arguments();

// A command line split for argv by the rules below, which match Wine's
// msvcrt for every argument after a plain program name (300 generated lines);
// a program name holding "" or \" is split otherwise than Wine's msvcrt splits
// it (about a quarter of fuzzed lines with such names differ), and Windows'
// own msvcrt.dll has not been compared. The rules: the program name up to the
// next blank outside quotation marks, each quotation mark only toggling the
// grouping, backslashes literal; then blank-separated arguments, quotation
// marks grouping, 2n backslashes before a quotation mark giving n and a
// grouping mark, 2n+1 giving n and a literal quotation mark, "" inside a group
// a literal one with the group still open. CommandLineToArgvW differs: it ends
// a quoted program name at its closing quotation mark, and its "" inside a
// group closes the group. Used only when __wgetmainargs fails (out of memory);
// a split whose count differs from argc is not used (see runtime_arguments'
// callers).
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace quorcap::platform
