#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorcap::platform {

// Facts about how much of a recording the system lets the card library write.

// The largest file this process may write (RLIMIT_FSIZE, `ulimit -f`), in
// bytes; nothing when unlimited, and always nothing on Windows.
std::optional<std::uint64_t> file_size_limit();

// From here on, a write over that limit (SIGXFSZ) is noted instead of ending
// the process or passing unseen: the write itself fails short, as when the
// signal is ignored. Nothing to do on Windows.
void watch_file_size_limit();

// True once a write of the recording (any write but this program's own
// messages) has gone over the file-size limit since watch_file_size_limit().
bool file_size_limit_exceeded();

// Whether writes over the limit are seen: false where the card library keeps
// SIGXFSZ for itself. Always true on Windows, which has no such limit.
bool file_size_limit_watched();

// The same for this program's own messages and warnings: their log went over
// the limit, which cuts nothing of the recording.
bool own_output_exceeded_file_size_limit();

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

// Bytes this user may still write on the file system that holds `folder`;
// nothing when it cannot be told.
std::optional<std::uint64_t> free_space(const std::string& folder);

}  // namespace quorcap::platform
