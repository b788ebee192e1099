#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorcap::platform {

// Whose card a lock guards. The card library has no card index, so a station
// with the vendor's library has one card: every run of every install, by any
// user, takes the same station lock. The simulated card drives no hardware, so
// each install keeps a lock of its own, keyed by its library's full path, and
// rehearsals and test stations run side by side.
enum class CardLockScope { station, install };

// Held until the process ends, however it ends: no stale lock to remove.
struct CardLock {
    enum class Outcome {
        held,         // this run holds the card
        taken,        // another process holds it
        unavailable,  // no lock could be made; `problems` says why
        foreign,      // the lock's name is taken, but no quorcap run answers for it; `problems` says what is known
    };
    Outcome outcome = Outcome::unavailable;
    long holder = 0;              // taken: the holder's process id, 0 where it cannot be told
    std::string holder_program;   // taken: the holder's program name, empty where it cannot be told
    std::vector<std::string> problems;  // every attempt that failed, in order
    // taken: the holder answered as a quorcap run does, with its process id
    // (on Linux also its start time), and that is what the system says of the
    // process that serves the lock. A name proves nothing: any program may take it.
    bool holder_is_quorcap = false;
    // taken: the full path of the holder's program image, empty where the
    // system does not tell it. Any program may answer as a quorcap run does:
    // the path says which one did.
    std::string holder_image;
    // taken: the user the holder runs as, as the system tells it (a name, or
    // "uid N"); empty where it does not tell.
    std::string holder_owner;
};
CardLock lock_card(CardLockScope scope, const std::string& library_path);

// A library path's key: 64-bit FNV-1a, in hexadecimal.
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

inline std::string card_lock_name(CardLockScope scope, std::string_view library_key) {
    std::string name = "quorcap-card";
    if (scope == CardLockScope::install) name += "-simulated-" + std::string(library_key);
    return name;
}

}  // namespace quorcap::platform
