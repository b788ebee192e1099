#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quorcap::platform {

// QUORCAP_RECORD (POSIX: the bytes given; Windows: UTF-8); nothing when unset or empty.
std::optional<std::string> record_path_from_environment();

struct RecordWrite {
    enum class Outcome {
        written,   // the whole new text is in place
        not_ours,  // something other than an earlier record is there; left as it was
        failed,    // nothing changed
        live_run,  // the "running" record of another process that still runs; left as it was
    };
    Outcome outcome = Outcome::written;
    // not_ours: what is there ("a FIFO", "a file of other content");
    // failed: the step and the system's words; live_run: that process's id.
    std::string what;
};

// Through an unguessable temporary file beside `path`, created exclusively,
// never through a link nor waiting on what it opens, renamed over `path`: a
// reader finds the former file or the whole new one. Replaces only nothing or a
// regular file starting with `own_start` (an earlier record) that is not the
// running record of another live process.
RecordWrite replace_record(const std::string& path, std::string_view text, std::string_view own_start);

// Left by a run killed while writing: only files of this program's naming whose
// process is gone, owned by this user, and empty or starting with `own_start`.
void remove_stale_record_temporaries(const std::string& path, std::string_view own_start);

// A record to be written from a signal handler, where nothing may be
// allocated: every byte made beforehand but the exit status, which goes between
// the two texts.
struct PreparedRecord {
    std::string path;
    std::string temporary;  // beside it, unguessable
    std::string before_status;
    std::string after_status;
    std::string own_start;  // what is replaced, as by replace_record
};
PreparedRecord prepare_record(const std::string& path, std::string before_status, std::string after_status,
                              std::string_view own_start);
// Async-signal-safe; replaces only what replace_record would; nothing is said
// when it fails or leaves the file.
void write_prepared_record(const PreparedRecord& record, int exit_status) noexcept;

// Keeps one descriptor aside from here on, given up for each record write:
// a run at its descriptor limit still writes its record. Nothing on Windows.
void keep_a_descriptor_for_records();

std::int64_t process_id();

}  // namespace quorcap::platform
