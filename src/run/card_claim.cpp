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
        const std::string pid = std::to_string(lock.holder);
        if (lock.holder != 0 && !lock.holder_program.empty() && lock.holder_program != "quorcap") {
            return {false, "process " + pid + " (" + lock.holder_program + "), which is not quorcap, holds the lock of " +
                               whose_card(scope, library_path) + "; find out what it is (ps -p " + pid +
                               ") and end it" + kRefused};
        }
        return {false, "another quorcap run" + (lock.holder != 0 ? " (process " + pid + ")" : std::string()) +
                           " holds " + whose_card(scope, library_path) + "; wait for it to end or stop it" + kRefused};
    }
    case Outcome::unavailable:
        break;
    case Outcome::foreign:
        return {true, joined(lock.problems) + ", which is not a quorcap run's lock: another program made it; cannot "
                      "make sure that no other run uses the card: running unguarded, start no second run, and find "
                      "and end that program"};
    }
    return {true, "cannot make sure that no other run uses the card (" + joined(lock.problems) +
                      "); running unguarded, start no second run"};
}

}  // namespace quorcap::run
