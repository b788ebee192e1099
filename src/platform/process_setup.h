#pragma once

#include <string>

namespace quorcap::platform {

// Reopens on /dev/null each of standard input, output and error that the
// process was started without (`2>&-`). Otherwise the next file opened, by this
// program or by the card library, would take that number, and messages meant
// for the console would land in it (a recording). Nothing to do on Windows.
void reopen_closed_standard_streams();

// Why the argument at `index` did not reach the program as typed, completing
// "the argument ..."; empty when it did. Windows hands `main` its arguments in the ANSI code page, where characters
// outside it are replaced by '?' or a look-alike: a path that lost characters
// would send the recording elsewhere. Always empty on POSIX, which passes bytes.
std::string argument_lost_characters(int argc, const char* const* argv, int index);

// Why the path argument at `index` can never name a file, completing "the
// output path ..."; empty when it can. Windows forbids some characters in file
// names (a '"' there is most often the trailing-backslash trap of a quoted
// folder); POSIX forbids none that an argument can hold.
std::string forbidden_path_argument(int argc, const char* const* argv, int index);

// Raises the process's scheduling class for the run where that needs no
// privilege: Windows moves a below-normal or normal process (a scheduled task
// starts below normal) to above normal. Nothing to do on POSIX.
void raise_priority_for_run();

}  // namespace quorcap::platform
