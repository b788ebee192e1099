// quorcap: one scheduled acquisition run on the A/D card.
// Usage: quorcap start_time setting_a setting_b millions_a millions_b setting_c
//                channel_count store_value file_path
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/output_writer.h"
#include "platform/process_setup.h"
#include "run/run_args.h"
#include "run/run_control.h"
#include "run/run_sequence.h"
#include "platform/status_line.h"

int main(int argc, char** argv) {
    using namespace quorcap;
    try {
        platform::reopen_closed_standard_streams();
        const auto args = run::parse_run_args(argc, argv);
        if (!args) return run::kExitFailure;

        // Declared first, so that it outlives every writer and delivers what is left at the end.
        platform::OutputWriter output(platform::standard_output(), platform::standard_error());
        platform::StderrStatusLine status(output);
        if (const auto lost = platform::argument_lost_characters(argc, argv, run::kArgumentCount); !lost.empty()) {
            status.warn("the output path " + lost + "; refused, the card was not opened");
            return run::kExitFailure;
        }

        // Static: the interrupt handlers keep its address until the process ends,
        // past the return from main.
        static run::RunControl control;
        platform::install_interrupt_handlers(control);
        platform::StdoutConsole console(output);
        platform::SystemClock clock;
        run::RunContext context{console, status, clock, control};
        return run::run_capture(*args, context);
    } catch (...) {
        return run::kExitFailure;
    }
}
