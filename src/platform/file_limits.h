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

// Bytes this user may still write there; nothing when it cannot be told.
std::optional<std::uint64_t> free_space(const std::string& folder);

}  // namespace quorcap::platform
