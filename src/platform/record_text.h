#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorcap::platform {

// The process id of a run record whose outcome is "running", from its first
// and its last bytes; nothing for any other record. Allocates nothing: a
// signal handler uses it.
inline std::optional<std::int64_t> running_record_pid(std::string_view head, std::string_view tail) noexcept {
    // The outcome is the record's second key, well inside its first 80 bytes.
    if (head.substr(0, 80).find("\"outcome\": \"running\"") == std::string_view::npos) return std::nullopt;
    const auto at = tail.rfind("\"pid\": ");
    if (at == std::string_view::npos) return std::nullopt;
    std::int64_t pid = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + 7; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 18; ++i, ++digits) {
        pid = pid * 10 + (tail[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    return pid;
}

}  // namespace quorcap::platform
