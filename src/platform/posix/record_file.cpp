#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/record_file.h"

namespace quorcap::platform {
namespace {

std::string error_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// The whole text, or false with errno set.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<std::string> record_path_from_environment() {
    const char* path = std::getenv("QUORCAP_RECORD");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

std::string replace_file(const std::string& path, std::string_view text) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return error_text("cannot create the temporary file");
    std::string problem;
    if (!write_all(fd, text)) problem = error_text("cannot write the temporary file");
    else if (fsync(fd) != 0) problem = error_text("cannot flush the temporary file");
    if (close(fd) != 0 && problem.empty()) problem = error_text("cannot close the temporary file");
    if (problem.empty() && rename(temporary.c_str(), path.c_str()) != 0) problem = error_text("cannot rename it into place");
    if (!problem.empty()) unlink(temporary.c_str());
    return problem;
}

std::int64_t process_id() { return getpid(); }

}  // namespace quorcap::platform
