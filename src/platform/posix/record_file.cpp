#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/record_file.h"

namespace quorcap::platform {
namespace {

// Temporary files are named ".quorcap-record.<pid>.<16 hex digits>.tmp".
constexpr std::string_view kTemporaryPrefix = ".quorcap-record.";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string error_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string random_hex() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// False with errno set.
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

// Whether the regular file `name` (in `folder_fd`, or a path) starts with
// `own_start`, or is empty when `empty_counts`. Opened without following a
// link and without waiting: a FIFO swapped in meanwhile is not read.
bool starts_with_own(int folder_fd, const char* name, std::string_view own_start, bool empty_counts,
                     const struct stat* expected) {
    const int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                (expected == nullptr || (info.st_dev == expected->st_dev && info.st_ino == expected->st_ino));
    if (ours) {
        std::string start(own_start.size(), '\0');
        std::size_t got = 0;
        while (got < start.size()) {
            const ssize_t n = read(fd, start.data() + got, start.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ours = (got == 0 && empty_counts && info.st_size == 0) || (got == start.size() && start == own_start);
    }
    close(fd);
    return ours;
}

std::optional<std::string> not_replaceable(const std::string& path, std::string_view own_start) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::nullopt;  // nothing there (or nothing to tell): rename decides
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (!starts_with_own(AT_FDCWD, path.c_str(), own_start, false, &info)) return "a file of other content";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> record_path_from_environment() {
    const char* path = std::getenv("QUORCAP_RECORD");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

RecordWrite replace_record(const std::string& path, std::string_view text, std::string_view own_start) {
    if (const auto there = not_replaceable(path, own_start)) return {RecordWrite::Outcome::not_ours, *there};
    const std::string folder = folder_of(path);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + "/" + std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." + random_hex() +
                    std::string(kTemporarySuffix);
        // A new regular file or nothing: O_EXCL refuses whatever is planted at the name, links included.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {RecordWrite::Outcome::failed, error_text("cannot create the temporary file")};
    std::string problem;
    if (!write_all(fd, text)) problem = error_text("cannot write the temporary file");
    else if (fsync(fd) != 0) problem = error_text("cannot flush the temporary file");
    if (close(fd) != 0 && problem.empty()) problem = error_text("cannot close the temporary file");
    if (problem.empty() && rename(temporary.c_str(), path.c_str()) != 0) problem = error_text("cannot rename it into place");
    if (problem.empty()) return {};
    unlink(temporary.c_str());
    return {RecordWrite::Outcome::failed, problem};
}

void remove_stale_record_temporaries(const std::string& path, std::string_view own_start) {
    const int folder_fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder_fd < 0) return;
    DIR* folder = fdopendir(folder_fd);
    if (folder == nullptr) {
        close(folder_fd);
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
        const std::string_view middle =
            name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
        const auto dot = middle.find('.');
        if (dot == 0 || dot == std::string_view::npos || middle.size() - dot - 1 != 16) continue;
        const std::string pid_text(middle.substr(0, dot));
        if (pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        // A process that still runs may be writing it (or has the number again): left alone.
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid()) {
            continue;
        }
        if (starts_with_own(folder_fd, entry->d_name, own_start, true, &info)) unlinkat(folder_fd, entry->d_name, 0);
    }
    closedir(folder);
}

PreparedRecord prepare_record(const std::string& path, std::string before_status, std::string after_status) {
    return {path,
            folder_of(path) + "/" + std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." + random_hex() +
                std::string(kTemporarySuffix),
            std::move(before_status), std::move(after_status)};
}

void write_prepared_record(const PreparedRecord& record, int exit_status) noexcept {
    char status[12];
    std::size_t length = 0;
    unsigned value = exit_status < 0 ? 0u : static_cast<unsigned>(exit_status);
    do {
        status[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < sizeof status);
    for (std::size_t i = 0; i < length / 2; ++i) std::swap(status[i], status[length - 1 - i]);
    const int fd = open(record.temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return;
    const bool written = write_all(fd, record.before_status) && write_all(fd, std::string_view(status, length)) &&
                         write_all(fd, record.after_status);
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(record.temporary.c_str(), record.path.c_str()) != 0) unlink(record.temporary.c_str());
}

std::int64_t process_id() { return getpid(); }

}  // namespace quorcap::platform
