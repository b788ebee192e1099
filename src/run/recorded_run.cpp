#include "run/recorded_run.h"

#include <exception>

#include "platform/record_file.h"

namespace quorcap::run {

RecordedRun::RecordedRun(const RunArgs& args, const card::CardLibraryLoad& library, const WarningLog& log,
                         platform::StatusLine& status, std::optional<std::string> path)
    : log_(log), status_(status), path_(std::move(path)) {
    record_.start_time = args.start_time;
    record_.channels = args.channel_count;
    record_.file_path = args.file_path;
    record_.library = library.path;
    record_.simulated = library.simulated;
    record_.pid = platform::process_id();
}

RecordedRun::~RecordedRun() {
    if (ended_) return;
    record_.outcome = Outcome::error;
    record_.exit_status = 1;
    write();
}

int RecordedRun::end(int exit_status) {
    ended_ = true;
    record_.exit_status = exit_status;
    write();
    return exit_status;
}

int RecordedRun::end(Outcome outcome, int exit_status) {
    record_.outcome = outcome;
    return end(exit_status);
}

void RecordedRun::write() noexcept {
    if (!path_) return;
    std::string problem;
    try {
        record_.warnings = log_.warnings();
        problem = platform::replace_file(*path_, record_json(record_));
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem.empty()) return;
    try {
        status_.warn("cannot write the run record " + *path_ + ": " + problem +
                     "; the run itself is not affected: check the folder that QUORCAP_RECORD names");
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

}  // namespace quorcap::run
