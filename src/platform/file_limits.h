#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorcap::platform {

// RLIMIT_FSIZE in bytes; nothing when unlimited, and always on Windows.
std::optional<std::uint64_t> file_size_limit();

// From here on SIGXFSZ is noted instead of ending the process or passing
// unseen; the write itself fails short, as when the signal is ignored.
// Nothing to do on Windows.
void watch_file_size_limit();

// Any write but this program's own messages counts as the recording's.
bool file_size_limit_exceeded();

// False where the card library keeps SIGXFSZ for itself.
bool file_size_limit_watched();

// Cuts nothing of the recording.
bool own_output_exceeded_file_size_limit();

// The file-size limit's facts at one moment, as the run reads them.
struct FileSizeFacts {
    std::optional<std::uint64_t> limit;  // nothing when unlimited
    bool exceeded_by_recording = false;  // a write that was not this program's own output went over it
    bool watched = true;                 // writes over it are seen
};
FileSizeFacts file_size_facts();

// While one lives, the calling thread's writes are this program's own output.
class OwnOutputWrites {
public:
    OwnOutputWrites();
    ~OwnOutputWrites();
    OwnOutputWrites(const OwnOutputWrites&) = delete;
    OwnOutputWrites& operator=(const OwnOutputWrites&) = delete;

private:
    bool outer_;
};

// A disk quota in force for this process on a file system.
struct QuotaRoom {
    bool readable = false;                 // false: one may be in force, and it cannot be read
    std::optional<std::uint64_t> bytes;    // left under the tightest byte limit; nothing when none is set
    std::optional<std::uint64_t> inodes;   // left under the tightest file limit; nothing when none is set
};

// The room on a folder's file system at one reading, as the kernel tells it.
struct SpaceReading {
    bool read = false;                  // false: the file system could not be asked
    std::uint64_t free_bytes = 0;       // the reserve for privileged processes included
    std::uint64_t available_bytes = 0;  // what an unprivileged process may write
    std::optional<std::uint64_t> free_inodes;       // nothing where the file system counts none
    std::optional<std::uint64_t> available_inodes;
    bool may_use_reserve = false;       // this process may write the reserve (root)
    std::optional<QuotaRoom> quota;     // nothing: no quota is in force here
};
SpaceReading read_space(const std::string& folder);

}  // namespace quorcap::platform
