#pragma once

#include <string>

namespace quorcap::platform {

// On /dev/null: otherwise the next file opened (a recording) would take the
// number of a stream closed at start (`2>&-`) and receive console messages.
// Nothing to do on Windows.
void reopen_closed_standard_streams();

// Before any thread starts. POSIX (glibc): every thread allocates from the one
// main malloc arena; each helper thread would otherwise set up an arena of its
// own for the few short texts it handles, memory a waiting run keeps. Nothing
// on Windows, whose threads share the process heap.
void share_one_allocator_arena();

// Why the argument at `index` did not reach the program as typed, completing
// "the argument ..."; empty when it did. Windows hands `main` its arguments in
// the ANSI code page, replacing characters outside it: a path that lost
// characters would send the recording elsewhere.
std::string argument_lost_characters(int argc, const char* const* argv, int index);

// Why the path argument at `index` can never name a file, completing "the
// output path ..."; empty when it can. Windows forbids some characters in file
// names (a '"' there is most often the trailing-backslash trap of a quoted
// folder); POSIX forbids none that an argument can hold.
std::string forbidden_path_argument(int argc, const char* const* argv, int index);

// Windows: above normal, which needs no privilege (a scheduled task starts below normal).
void raise_priority_for_run();

}  // namespace quorcap::platform
