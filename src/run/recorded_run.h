#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "card/card_library.h"
#include "platform/status_line.h"
#include "run/run_args.h"
#include "run/run_record.h"
#include "run/warning_log.h"

namespace quorcap::run {

// The run record of one run that got past the argument count, when a file is
// named for it: written at once as "running", then replaced once at the end
// with what the run returned. A record that cannot be written is one warning,
// never a failed run.
class RecordedRun {
public:
    // No `path`: no record is written.
    RecordedRun(const RunArgs& args, WarningLog& log, platform::StatusLine& status,
                std::optional<std::string> path, std::int64_t started_at_ms);
    // Not ended: an exception left the run, which the record calls an error.
    ~RecordedRun();
    RecordedRun(const RecordedRun&) = delete;
    RecordedRun& operator=(const RecordedRun&) = delete;

    void set_library(const card::CardLibraryLoad& library);
    // Called only once the card is released; returns the exit status.
    int end(const RunResult& result);
    int end(Outcome outcome, int exit_status);
    // What a forced quit (a further interrupt with the card still held) leaves:
    // this record with outcome force_quit, the warnings said up to the force
    // quit, the card not said to be released. Made now and again at each
    // warning, written by the interrupt handling.
    void prepare_for_force_quit();

    const RunRecord& record() const { return record_; }

private:
    void write() noexcept;
    void prepare_force_quit_text();

    RunRecord record_;
    WarningLog& log_;
    std::optional<RunRecord> force_quit_;  // the force quit's record but its warnings; set once
    std::string force_quit_path_;           // set with it: the end may give up path_ meanwhile
    platform::StatusLine& status_;
    std::optional<std::string> path_;
    bool ended_ = false;
    std::mutex force_quit_mutex_;  // one preparation at a time, from whichever thread said a warning
};

}  // namespace quorcap::run
