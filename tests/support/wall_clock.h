#pragma once

#include <chrono>
#include <cstdint>

namespace quorcap::test {

// The wall clock in whole seconds since 1970 (UTC), as a run's start time is given.
inline std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorcap::test
