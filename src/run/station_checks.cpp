#include "run/station_checks.h"

#include "card/card_library.h"
#include "platform/card_lock.h"
#include "platform/process_setup.h"
#include "run/run_args.h"

namespace quorcap::run {

std::optional<std::string> load_card_library(platform::StatusLine& status) {
    const auto library = card::load_card_library();
    if (library.failure.empty()) return library.path;
    status.warn("cannot load the card library " + library.path + ": " + library.failure);
    return std::nullopt;
}

bool output_path_accepted(int argc, const char* const* argv, platform::StatusLine& status) {
    for (const auto& problem : {platform::argument_lost_characters(argc, argv, kArgumentCount),
                                platform::forbidden_path_argument(argc, argv, kArgumentCount)}) {
        if (problem.empty()) continue;
        status.warn("the output path " + problem + "; refused, the card was not opened");
        return false;
    }
    return true;
}

bool claim_card(const std::string& library_path, platform::StatusLine& status) {
    const auto lock = platform::lock_card(library_path);
    switch (lock.outcome) {
    case platform::CardLock::Outcome::held:
        return true;
    case platform::CardLock::Outcome::taken:
        status.warn("another quorcap run" +
                    (lock.holder != 0 ? " (process " + std::to_string(lock.holder) + ")" : std::string()) +
                    " holds the card of " + library_path +
                    "; wait for it to end or stop it; refused, the card was not opened");
        return false;
    case platform::CardLock::Outcome::unavailable:
        break;
    }
    status.warn("cannot make sure that no other run uses the card (" + lock.problem +
                "); running unguarded, start no second run");
    return true;
}

}  // namespace quorcap::run
