// quorcap: one scheduled acquisition run on the A/D card.
// Usage: quorcap start_time setting_a setting_b millions_a millions_b setting_c
//                channel_count store_value file_path
#include "clock.h"
#include "console.h"
#include "interrupts.h"
#include "run_args.h"
#include "run_sequence.h"
#include "status_line.h"

int main(int argc, char** argv) {
    using namespace quorcap;
    try {
        const auto args = run::parse_run_args(argc, argv);
        if (!args) return run::kExitFailure;

        static platform::InterruptFlags interrupts;
        platform::install_interrupt_handlers(interrupts);
        platform::StdoutConsole console;
        platform::StderrStatusLine status;
        platform::SystemClock clock;
        run::RunContext context{console, status, clock, interrupts};
        return run::run_capture(*args, context);
    } catch (...) {
        return run::kExitFailure;
    }
}
