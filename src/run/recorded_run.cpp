/*
 * Keeps one run record file in step with the run: written as running on construction, replaced
 * with the result by end, and written as error by the destructor when end was never reached. Every
 * write goes through write(), which turns a failure into a status warning and, for a file held by
 * another live run or one that is not a record, drops the path so that later writes are skipped. A
 * force_quit copy is prepared once and again each time the log keeps a warning, then handed to the
 * interrupt handling.
 */
#include "run/recorded_run.h"

#include <bit>
#include <exception>
#include <utility>

#include "card/quor_card.h"
#include "platform/interrupts.h"
#include "platform/record_file.h"
#include "run/printed_text.h"

namespace quorcap::run {

RecordedRun::RecordedRun(const RunArgs& args, WarningLog& log, platform::StatusLine& status,
                         std::optional<std::string> path, std::int64_t started_at_ms)
    : log_(log), status_(status), path_(std::move(path)) {
    record_.outcome = Outcome::running;
    record_.start_time = args.start_time;
    // What the card can acquire of it: at most the mask's width.
    record_.channels = std::popcount(card::channel_mask_for(args.channel_count));
    record_.file_path = args.file_path;
    record_.pid = platform::process_id();
    record_.started_at_ms = started_at_ms;
    // Only with a record path is a descriptor kept and are leftover temporaries removed, both
    // before the first write.
    if (path_) {
        platform::keep_a_descriptor_for_records();
        platform::remove_stale_record_temporaries(*path_, kRecordStart);
    }
    write();
}

RecordedRun::~RecordedRun() {
    // Detaches the log's callback, which holds this, before the object goes away.
    if (force_quit_) log_.on_each_kept({});
    // Reached without end() only when an exception left the run: the record then says error with
    // exit status 1.
    if (ended_) return;
    record_.outcome = Outcome::error;
    record_.exit_status = 1;
    write();
}

void RecordedRun::set_library(const card::CardLibraryLoad& library) {
    record_.library = library.path;
    record_.simulated = library.simulated;
}

int RecordedRun::end(const RunResult& result) {
    ended_ = true;
    // Overwrites only the RunResult part; start time, path, pid and library stay as already set.
    static_cast<RunResult&>(record_) = result;
    write();
    return result.exit_status;
}

int RecordedRun::end(Outcome outcome, int exit_status) {
    RunResult result;
    result.outcome = outcome;
    result.exit_status = exit_status;
    // The clock facts already kept are carried over, since a fresh RunResult would leave them
    // empty.
    result.clock = record_.clock;
    return end(result);
}

void RecordedRun::prepare_for_force_quit() {
    // Once only, and only with a path; path_ may be dropped later by write(), so the path is
    // copied into force_quit_path_.
    if (!path_ || force_quit_) return;
    RunRecord forced = record_;
    forced.outcome = Outcome::force_quit;
    forced.card_released = false;
    force_quit_ = forced;
    force_quit_path_ = *path_;
    prepare_force_quit_text();
    log_.on_each_kept([this] { prepare_force_quit_text(); });
}

void RecordedRun::prepare_force_quit_text() {
    try {
        const std::lock_guard lock(force_quit_mutex_);
        // Copied under the lock, so that threads saying warnings at once prepare one at a time
        // from the same base.
        RunRecord forced = *force_quit_;
        forced.warnings = log_.warnings();
        RecordAroundStatus text = record_json_around_status(forced);
        // Handed over under this lock: the latest prepared is the one written.
        platform::write_on_force_quit(platform::prepare_record(force_quit_path_, std::move(text.before_status),
                                                               std::move(text.after_status), kRecordStart));
    } catch (const std::exception&) {
        // The record prepared before stays: it lacks only the latest lines.
    }
}

void RecordedRun::write() noexcept {
    if (!path_) return;
    platform::RecordWrite written;
    try {
        // Warnings are read again from the log at each write, so the last record written holds
        // every warning said.
        record_.warnings = log_.warnings();
        written = platform::replace_record(*path_, record_json(record_), kRecordStart);
    } catch (const std::exception& error) {
        written = {platform::RecordWrite::Outcome::failed, error.what()};
    }
    if (written.outcome == platform::RecordWrite::Outcome::written) return;
    try {
        const std::string where = printed_path(*path_);
        if (written.outcome == platform::RecordWrite::Outcome::live_run) {
            // With the path dropped, the end's write and the destructor's write both do nothing.
            path_.reset();
            status_.warn("the run record " + where + " is the running record of another run still going (process " +
                         written.what + "); left as it is, no record is written: give each run a QUORCAP_RECORD "
                         "path of its own");
            return;
        }
        if (written.outcome == platform::RecordWrite::Outcome::not_ours) {
            // Said once: the end's write would find the same.
            path_.reset();
            status_.warn("the run record " + where + " is " + written.what +
                         ", not an earlier run record; left as it is, no record is written: "
                         "give QUORCAP_RECORD a path of its own");
            return;
        }
        // Other failures keep path_, so the next write tries again and may warn again.
        status_.warn("cannot write the run record " + where + ": " + written.what +
                     "; the run itself is not affected: check the folder that QUORCAP_RECORD names");
    } catch (const std::exception&) {
        // Nowhere left to say it.
    }
}

}  // namespace quorcap::run
