#include <windows.h>

#include "platform/file_limits.h"

namespace quorcap::platform {

// Windows has no per-process file-size limit.
std::optional<std::uint64_t> file_size_limit() { return std::nullopt; }
void watch_file_size_limit() {}
bool file_size_limit_exceeded() { return false; }
bool file_size_limit_watched() { return true; }
bool own_output_exceeded_file_size_limit() { return false; }
OwnOutputWrites::OwnOutputWrites() : outer_(false) {}
OwnOutputWrites::~OwnOutputWrites() = default;

FileSizeFacts file_size_facts() { return {}; }

// What the caller may write is what its quota leaves: Windows counts it in.
SpaceReading read_space(const std::string& folder) {
    SpaceReading reading;
    ULARGE_INTEGER available{};
    // The folder comes from the output path, in the station's ANSI code page, as
    // the card library receives it.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return reading;
    reading.read = true;
    reading.free_bytes = static_cast<std::uint64_t>(available.QuadPart);
    reading.available_bytes = reading.free_bytes;
    return reading;
}

}  // namespace quorcap::platform
