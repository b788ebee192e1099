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

// The wall clock in milliseconds since 1970: call log stamps and the first sample's time.
inline std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorcap::sim
