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

// True once a write of this process has gone over the file-size limit since
// watch_file_size_limit().
bool file_size_limit_exceeded();

// Bytes this user may still write on the file system that holds `folder`;
// nothing when it cannot be told.
std::optional<std::uint64_t> free_space(const std::string& folder);

}  // namespace quorcap::platform
