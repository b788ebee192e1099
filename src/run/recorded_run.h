#pragma once

#include <optional>
#include <string>

#include "card/card_library.h"
#include "platform/status_line.h"
#include "run/run_args.h"
#include "run/run_record.h"
#include "run/warning_log.h"

namespace quorcap::run {

// The run record of one run that got past the argument count, written once at
// its end, when a file is named for it. A record that cannot be written is one
// warning, never a failed run.
class RecordedRun {
public:
    // `path`: where the record goes; nothing writes none.
    RecordedRun(const RunArgs& args, const card::CardLibraryLoad& library, const WarningLog& log, platform::StatusLine& status,
                std::optional<std::string> path);
    // Not ended: an exception left the run, which the record calls an error.
    ~RecordedRun();
    RecordedRun(const RecordedRun&) = delete;
    RecordedRun& operator=(const RecordedRun&) = delete;

    // Filled by the run as it goes.
    RunRecord& record() { return record_; }
    // Writes the record, with the outcome the run set, and returns `exit_status`.
    // Called only once the card is released.
    int end(int exit_status);
    int end(Outcome outcome, int exit_status);

private:
    void write() noexcept;

    RunRecord record_;
    const WarningLog& log_;
    platform::StatusLine& status_;
    std::optional<std::string> path_;
    bool ended_ = false;
};

}  // namespace quorcap::run
