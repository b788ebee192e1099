#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorcap::sim {

// One line on standard error, in the simulated card's name.
inline void report(const std::string& text) {
    std::fprintf(stderr, "Velmor_ADCardx64 (simulated): %s\n", text.c_str());
}

// A line of the storing thread that it must not wait for: written by a thread
// of its own, so that a standard error that takes nothing (a terminal stopped
// with Ctrl+S) holds that thread only, never the storing nor its completion.
// Lines keep their order. Said at once where no thread can be started.
void report_aside(const std::string& text);

// Waits until every line given to report_aside is being written or written;
// a write the stream holds is not waited for.
void wait_for_reports_aside();

// The wall clock in milliseconds since 1970: call log stamps and the first sample's time.
inline std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorcap::sim
