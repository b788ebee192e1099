#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorcap::test {

// What the program did, as the test doubles saw it, in the order it happened:
// "card: <function>" for each call into the card library, "card: stored" and
// "card: not stored yet" for the store notifications the test sends,
// "console: <GBK text>" for each message, "status: <UTF-8 text>" and
// "status: clear" for the status line, "warning: <text>" for a warning line. One record across all doubles, so a
// fault in the order of a message and a card call shows. Main thread only.
std::vector<std::string>& events();

inline void record(std::string event) { events().push_back(std::move(event)); }

}  // namespace quorcap::test
