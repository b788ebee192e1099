#pragma once

// What a run of the built program leaves behind: its standard output and the
// simulated card's call log.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorcap::test {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kNewline = "\r\n";  // text-mode standard output
#else
constexpr const char* kNewline = "\n";
#endif

inline std::string line(std::string_view text) { return std::string(text) + kNewline; }

inline std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (const auto text : texts) out += line(text);
    return out;
}

// One line of the simulated card's call log: "<ms since 1970> <what> <details>".
struct LogLine {
    std::int64_t ms = 0;
    std::string what;
    std::string text;
};

inline std::vector<LogLine> read_call_log(const fs::path& path) {
    std::vector<LogLine> entries;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LogLine entry;
        fields >> entry.ms >> entry.what;
        entry.text = text;
        entries.push_back(entry);
    }
    return entries;
}

inline std::vector<std::string> steps(const std::vector<LogLine>& log) {
    std::vector<std::string> names;
    for (const auto& entry : log) {
        names.push_back(entry.what == "callback" ? entry.text.substr(entry.text.find("callback")) : entry.what);
    }
    return names;
}

// Waits until the call log has an entry `what`; false after `limit`.
inline bool wait_for_call(const fs::path& log, const std::string& what,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : read_call_log(log)) {
            if (entry.what == what) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

inline std::string utc_stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

}  // namespace quorcap::test
