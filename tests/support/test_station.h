#pragma once

#include <string>

namespace quorcap::test {

// The program as a station of this test process's own: `program` and `library`
// from the build folder `bin`, linked (or copied) into a temporary folder that
// is removed when the process exits. A run holds its card for the whole run,
// keyed by the card library's path: test processes run in parallel must not
// share one. Returns the program's path in that folder.
std::string station_program(const std::string& bin, const std::string& program, const std::string& library);

}  // namespace quorcap::test
