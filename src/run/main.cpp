// quorcap: one scheduled acquisition run on the A/D card.
// Usage: quorcap start_time setting_a setting_b millions_a millions_b setting_c
//                channel_count store_value file_path
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "card/card_library.h"
#include "platform/card_lock.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/descriptors.h"
#include "platform/interrupts.h"
#include "platform/process_setup.h"
#include "run/run_args.h"
#include "run/run_control.h"
#include "run/run_sequence.h"
#include "platform/status_line.h"

namespace {

using namespace quorcap;

// First, as a static import was: with no arguments the program only loads it,
// so that exit 1 with nothing said means the card library is in place.
bool card_library_loaded(std::string& path) {
    const auto library = card::load_card_library();
    path = library.path;
    if (library.failure.empty()) return true;
    platform::StderrStatusLine().warn("cannot load the card library " + library.path + ": " + library.failure);
    return false;
}

// Two runs on one card would both record, one over the other.
bool card_is_ours(const std::string& library_path, platform::StatusLine& status) {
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

}  // namespace

int main(int argc, char** argv) {
    using namespace quorcap;
    try {
        platform::reopen_closed_standard_streams();
        std::string library_path;
        if (!card_library_loaded(library_path)) return run::kExitFailure;
        const auto args = run::parse_run_args(argc, argv);
        if (!args) return run::kExitFailure;

        platform::StderrStatusLine status;
        if (const auto lost = platform::argument_lost_characters(argc, argv, run::kArgumentCount); !lost.empty()) {
            status.warn("the output path " + lost + "; refused, the card was not opened");
            return run::kExitFailure;
        }
        if (const auto bad = platform::forbidden_path_argument(argc, argv, run::kArgumentCount); !bad.empty()) {
            status.warn("the output path " + bad + "; refused, the card was not opened");
            return run::kExitFailure;
        }
        if (!card_is_ours(library_path, status)) return run::kExitFailure;
        platform::raise_priority_for_run();

        // Static: the interrupt handlers keep its address until the process ends,
        // past the return from main.
        static run::RunControl control;
        platform::install_interrupt_handlers(control);
        // Counted after the wake-up pipe has taken its two.
        if (const auto shortage = platform::descriptor_shortage(); !shortage.empty()) status.warn(shortage);
        platform::StdoutConsole console;
        platform::SystemClock clock;
        run::RunContext context{console, status, clock, control};
        return run::run_capture(*args, context);
    } catch (const std::bad_alloc&) {
        // The card, if it was opened, was released on the way out of the run.
        std::fputs("quorcap: out of memory; the run ended: free memory or raise the limit (ulimit -v), then run again\n",
                   stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorcap: unexpected error: %s; the run ended: run again\n", error.what());
    } catch (...) {
        std::fputs("quorcap: unexpected error of unknown type; the run ended: run again\n", stderr);
    }
    return quorcap::run::kExitFailure;
}
