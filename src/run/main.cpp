// quorcap: one scheduled acquisition run on the A/D card.
// Usage: quorcap start_time setting_a setting_b millions_a millions_b setting_c
//                channel_count store_value file_path
#include "clock.h"
#include "console.h"
#include "run_args.h"
#include "run_sequence.h"

int main(int argc, char** argv) {
    using namespace quorcap;
    try {
        const auto args = run::parse_run_args(argc, argv);
        if (!args) return run::kExitFailure;
        platform::StdoutConsole console;
        platform::SystemClock clock;
        return run::run_capture(*args, console, clock);
    } catch (...) {
        return run::kExitFailure;
    }
}
