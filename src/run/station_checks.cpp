/*
 * Checks made before any capture, each printing its reason on the status line and returning
 * whether to go on. They share no state: one loads the card library, one confirms the
 * output-writing threads run, one screens the output path argument, and one takes the card lock.
 */
#include "run/station_checks.h"

#include "card/card_library.h"
#include "platform/card_lock.h"
#include "platform/file_limits.h"
#include "platform/process_setup.h"
#include "run/card_claim.h"
#include "run/printed_text.h"
#include "run/run_args.h"

namespace quorcap::run {

std::optional<card::CardLibraryLoad> load_card_library_or_say_why(platform::StatusLine& status) {
    // What the card library prints while it loads is not the recording, even
    // where it goes over the file-size limit.
    const auto library = [] {
        const platform::OwnOutputWrites not_the_recording;
        return card::load_card_library();
    }();
    if (library.failure.empty()) return library;
    status.warn("cannot load the card library " + printed_path(library.path) + ": " + library.failure);
    return std::nullopt;
}

bool output_threads_running(const platform::OutputWriter& output, platform::StatusLine& status) {
    if (output.threaded()) return true;
    status.warn("cannot start the threads that write standard output and error (a process or memory limit, "
                "ulimit -u); refused, the card was not opened: raise the limit and run again");
    return false;
}

bool output_path_accepted(int argc, const char* const* argv, platform::StatusLine& status) {
    // Both checks run before either is looked at; the first non-empty problem is the one reported.
    for (const auto& problem : {platform::argument_lost_characters(argc, argv, kArgumentCount),
                                platform::forbidden_path_argument(argc, argv, kArgumentCount)}) {
        if (problem.empty()) continue;
        status.warn("the output path " + problem + "; refused, the card was not opened");
        return false;
    }
    return true;
}

bool claim_card(const card::CardLibraryLoad& library, platform::StatusLine& status) {
    // A simulated library is locked at install scope, a real one at station scope.
    const auto scope = library.simulated ? platform::CardLockScope::install : platform::CardLockScope::station;
    const CardClaim claim = judge_card_lock(platform::lock_card(scope, library.path), scope, library.path);
    // The warning may be printed even when the run is allowed to go on.
    if (!claim.warning.empty()) status.warn(claim.warning);
    return claim.go_on;
}

}  // namespace quorcap::run
