#include "run/card_claim.h"

namespace quorcap::run {
namespace {

constexpr const char* kRefused = "; refused, the card was not opened";

std::string whose_card(platform::CardLockScope scope, const std::string& library_path) {
    if (scope == platform::CardLockScope::install) return "the card of " + library_path + " (simulated, this install's)";
    return "the card (one per station, whatever the install or user)";
}

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const auto& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return text.empty() ? "no reason given" : text;
}

}  // namespace

CardClaim judge_card_lock(const platform::CardLock& lock, platform::CardLockScope scope,
                          const std::string& library_path) {
    using Outcome = platform::CardLock::Outcome;
    switch (lock.outcome) {
    case Outcome::held:
        return {true, {}};
    case Outcome::taken: {
        // Only a holder that answered as a quorcap run is called one; any other
        // may still be a capture (an older quorcap), so nothing here says to end it.
        const std::string pid = std::to_string(lock.holder);
        // What the system says the holder is, its image before its program's
        // name, and its user: any program may answer as quorcap does.
        const std::string& program = lock.holder_image.empty() ? lock.holder_program : lock.holder_image;
        std::string what = program;
        if (!lock.holder_owner.empty()) what += (what.empty() ? "user " : ", user ") + lock.holder_owner;
        if (lock.holder_is_quorcap) {
            return {false, "another quorcap run (process " + pid + (what.empty() ? "" : ", " + what) + ") holds " +
                               whose_card(scope, library_path) + "; wait for it to end" + kRefused};
        }
        if (lock.holder != 0) {
            const std::string program = what.empty() ? "" : " (" + what + ")";
            return {false, "process " + pid + program + " holds the lock of " + whose_card(scope, library_path) +
                               " and did not answer as a quorcap run does; it may be an older quorcap's capture: find "
                               "out what it is (ps -p " + pid + ") before anything else" + kRefused};
        }
        return {false, "a process that cannot be named holds the lock of " + whose_card(scope, library_path) +
                           "; it may be a capture: wait for it to end, or find out what holds the lock" + kRefused};
    }
    case Outcome::unavailable:
        break;
    case Outcome::foreign:
        // Made by something else (or by a quorcap too old to answer): no run
        // can tell whether the card is in use, so none opens it.
        return {false, "the lock of " + whose_card(scope, library_path) + " is taken by something that is not a "
                       "quorcap run: " + joined(lock.problems) + "; the card may still be in use: find out what holds "
                       "that name before anything else" + kRefused};
    }
    return {true, "cannot make sure that no other run uses the card (" + joined(lock.problems) +
                      "); running unguarded, start no second run"};
}

}  // namespace quorcap::run
