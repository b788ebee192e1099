#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quorcap::platform {

// Where the run record goes: the file QUORCAP_RECORD names, in the form that
// replace_record takes (POSIX: the bytes given; Windows: UTF-8). Nothing when the
// variable is unset or empty.
std::optional<std::string> record_path_from_environment();

// What became of one write of the record.
struct RecordWrite {
    enum class Outcome {
        written,   // the whole new text is in place
        not_ours,  // something other than an earlier record is there; left as it was
        failed,    // nothing changed
    };
    Outcome outcome = Outcome::written;
    // not_ours: what is there ("a FIFO", "a file of other content");
    // failed: the step and the system's words.
    std::string what;
};

// Writes `text` to a new file beside `path`, under a name nobody can guess,
// created exclusively, never through a link and never waiting on what it opens,
// then renames it over `path`: a reader finds the former file or the whole new
// one, never a part. What is at `path` is replaced only when it is missing or a
// regular file whose text starts with `own_start` (an earlier record); anything
// else is left alone. No temporary file is left behind.
RecordWrite replace_record(const std::string& path, std::string_view text, std::string_view own_start);

// Removes the temporary files beside `path` that a run killed while writing
// its record left: only files of this program's naming whose process is gone,
// owned by this user, and empty or starting with `own_start`.
void remove_stale_record_temporaries(const std::string& path, std::string_view own_start);

// A record to be written from a signal handler, where nothing may be
// allocated: every byte made beforehand but the exit status, which goes between
// the two texts.
struct PreparedRecord {
    std::string path;
    std::string temporary;  // beside it, unguessable
    std::string before_status;
    std::string after_status;
};
PreparedRecord prepare_record(const std::string& path, std::string before_status, std::string after_status);
// Writes it as replace_record does, with system calls that a signal handler
// may make; nothing is said when it fails.
void write_prepared_record(const PreparedRecord& record, int exit_status) noexcept;

// This process's id, as the system shows it.
std::int64_t process_id();

}  // namespace quorcap::platform
