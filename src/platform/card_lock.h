#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorcap::platform {

// One run per card. The card library has no card index, so one install is one
// card: the lock is keyed by the loaded card library's full path, and several
// installs on one machine (a rehearsal, the tests) do not refuse each other. It
// is held until the process ends, however it ends: no stale lock to remove.
struct CardLock {
    enum class Outcome {
        held,         // this run holds the card
        taken,        // another run holds it
        unavailable,  // no lock could be made; `problem` says why
    };
    Outcome outcome = Outcome::unavailable;
    long holder = 0;  // taken: the holder's process id, 0 where the platform cannot tell
    std::string problem;
};
CardLock lock_card(const std::string& library_path);

// The lock's name for a library path: 64-bit FNV-1a, in hexadecimal.
inline std::string card_lock_key(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace quorcap::platform
