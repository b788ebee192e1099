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

std::optional<std::uint64_t> free_space(const std::string& folder) {
    ULARGE_INTEGER available{};
    // The folder comes from the output path, in the station's ANSI code page, as
    // the card library receives it.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace quorcap::platform
