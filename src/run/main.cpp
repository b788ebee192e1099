// quorcap: one scheduled acquisition run on the A/D card.
// Usage: quorcap start_time setting_a setting_b millions_a millions_b setting_c
//                channel_count store_value file_path
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/descriptors.h"
#include "platform/file_limits.h"
#include "platform/interrupts.h"
#include "platform/output_writer.h"
#include "platform/process_setup.h"
#include "platform/record_file.h"
#include "platform/status_line.h"
#include "run/console_streams.h"
#include "run/recorded_run.h"
#include "run/run_args.h"
#include "run/progress.h"
#include "run/run_control.h"
#include "run/run_sequence.h"
#include "run/station_checks.h"

int main(int argc, char** argv) {
    using namespace quorcap;
    try {
        platform::share_one_allocator_arena();
        platform::reopen_closed_standard_streams();
        // Before any thread starts: each takes the mask it is started with.
        platform::unblock_handled_signals();
        // Before anything is written: a write over `ulimit -f` is noted, never fatal.
        platform::watch_file_size_limit();
        run::ConsoleStreams streams;
        run::WarningLog& status = streams.warnings;
        platform::SystemClock clock;
        const auto args = run::parse_run_args(argc, argv);
        // Counted: from here a named record says "running" until the run's end replaces it.
        std::optional<run::RecordedRun> recorded;
        if (args) recorded.emplace(*args, status, status, platform::record_path_from_environment(), clock.now_ms());
        // Loaded before the count is acted on, as a static import was: with no
        // arguments, exit 1 with nothing said means the card library is in place.
        const auto library = run::load_card_library_or_say_why(status);
        if (!recorded) return run::kExitFailure;
        if (!library) return recorded->end(run::Outcome::library_unusable, run::kExitFailure);
        recorded->set_library(*library);
        if (!run::output_threads_running(streams.output, status) || !run::output_path_accepted(argc, argv, status) ||
            !run::claim_card(*library, status)) {
            return recorded->end(run::Outcome::refused, run::kExitFailure);
        }
        platform::raise_priority_for_run();

        // Static: the interrupt handlers keep its address until the process ends.
        static run::RunControl control;
        recorded->prepare_for_force_quit();
        platform::send_interrupt_notes_to(streams.output, std::bind_front(&run::WarningLog::keep_and_say, &status));
        platform::install_interrupt_handlers(control);
        // Counted after the wake-up pipe has taken its descriptors.
        if (const auto shortage = platform::descriptor_shortage(); !shortage.empty()) status.warn(shortage);
        platform::StdoutConsole console(streams.output);
        run::RunContext context{console, status, clock, control};
        const int result = recorded->end(run::run_capture(*args, context));
        // The card is released: a stream that takes nothing delays the end a
        // short while only, and a further interrupt ends even that.
        const std::uint32_t interrupts = platform::interrupts_so_far();
        if (!streams.output.finish([interrupts] { return platform::interrupts_so_far() != interrupts; })) {
            std::_Exit(result);  // a writer still blocked inside the stream: nothing else to wait for
        }
        return result;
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
