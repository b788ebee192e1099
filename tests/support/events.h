#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorcap::test {

// What the program did, as the test doubles saw it, in the order it happened:
// "card: <function>" for each call into the card library, "card: stored" and
// "card: not stored yet" for the store notifications the test sends,
// "console: <GBK text>" for each message, "status: <UTF-8 text>" and
// "status: clear" for the status line, "warning: <text>" for a warning line.
// One record across all doubles, so a fault in the order of a message and a
// card call shows. Main thread only.
inline std::vector<std::string>& events() {
    static std::vector<std::string> record;
    return record;
}

inline void record(std::string event) { events().push_back(std::move(event)); }

// The same events, for writing the expected sequence.
inline std::string said(std::string_view gbk_text) { return "console: " + std::string(gbk_text); }
inline std::string called(std::string_view function) { return "card: " + std::string(function); }
inline std::string shown(std::string_view utf8_text) { return "status: " + std::string(utf8_text); }
inline std::string warned(std::string_view text) { return "warning: " + std::string(text); }
inline const std::string kCleared = "status: clear";
inline const std::string kStored = "card: stored";

}  // namespace quorcap::test
