#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/output_writer.h"
#include "platform/status_line.h"
#include "run/progress.h"
#include "run/warning_log.h"

namespace quorcap::run {

// Standard output and error as the run writes them: the writer's threads, the
// status line, and the warning path every "quorcap: " line takes, the writer's
// own line on a failing standard output included.
struct ConsoleStreams {
    ConsoleStreams() : ConsoleStreams(platform::standard_output(), platform::standard_error()) {}
    ConsoleStreams(platform::OutputStream out, platform::OutputStream err)
        : output(std::move(out), std::move(err),
                 {.stdout_failure_line = stdout_failure_text,
                  .keep_and_say = std::bind_front(&WarningLog::keep_and_say, &warnings)}) {}
    ConsoleStreams(const ConsoleStreams&) = delete;
    ConsoleStreams& operator=(const ConsoleStreams&) = delete;

    // Bound to the status line below before it is made; used only after.
    WarningLog warnings{status_line};
    // Before the status line: it outlives every writer and delivers what is left at the end.
    platform::OutputWriter output;
    platform::StderrStatusLine status_line{output};
};

}  // namespace quorcap::run
