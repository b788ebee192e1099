/*
 * Replaces a small record file as a whole: it looks at what already sits at the path, creates a
 * temporary file in the same folder, then writes, flushes and renames it over the path.
 * replace_record does this in ordinary code. prepare_record builds every string ahead of time, so
 * write_prepared_record runs without allocating. Both writers first close the spare descriptor
 * held in g_spare_fd, so one descriptor number is free for the temporary file.
 * remove_stale_record_temporaries deletes temporaries whose owning process no longer exists.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/posix/system_calls.h"
#include "platform/record_file.h"
#include "platform/record_text.h"

namespace quorcap::platform {
namespace {

// Temporary files are named ".quorcap-record.<pid>.<16 hex digits>.tmp".
constexpr std::string_view kTemporaryPrefix = ".quorcap-record.";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Must run right after the failing call, before anything else can change errno.
std::string error_text(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Examples: "rec" gives ".", "/rec" gives "/", "a/b/rec" gives "a/b".
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string random_hex() {
    std::uint64_t value = 0;
    // getrandom does not wait here; on a short or failed read, two random_device draws are
    // combined instead.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    }
    char text[17];
    // The 16 hex digits and the terminating null fill the 17 bytes.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Whether the regular file `name` (in `folder_fd`, or a path) starts with
// `own_start`, or is empty when `empty_counts`. Opened without following a
// link and without waiting: a FIFO swapped in meanwhile is not read.
bool starts_with_own(int folder_fd, const char* name, std::string_view own_start, bool empty_counts,
                     const struct stat* expected) {
    const int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    // Matching device and inode tie the opened file to the one the caller saw, so a file swapped
    // in between is not ours.
    bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                (expected == nullptr || (info.st_dev == expected->st_dev && info.st_ino == expected->st_ino));
    if (ours) {
        std::string start(own_start.size(), '\0');
        std::size_t got = 0;
        // Reads until the buffer is full, end of file or an error, retrying on EINTR.
        while (got < start.size()) {
            const ssize_t n = read(fd, start.data() + got, start.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // An empty file counts only with empty_counts and a size of 0; otherwise all of own_start
        // must have been read and must match.
        ours = (got == 0 && empty_counts && info.st_size == 0) || (got == start.size() && start == own_start);
    }
    close(fd);
    return ours;
}

// A descriptor kept aside, given up for each record write (the first step
// of one, in whichever thread or signal handler writes) and taken again after.
std::atomic<int> g_spare_fd{-1};
// Must be lock-free, because the exchange may happen inside a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);

void give_up_spare_descriptor() noexcept {
    // The exchange hands the descriptor to one caller only, so it is never closed twice, even when
    // a handler interrupts another write.
    const int fd = g_spare_fd.exchange(-1);
    if (fd >= 0) close(fd);
}

// Up to `size` bytes from `offset`; how many were read.
std::size_t read_at(int fd, char* buffer, std::size_t size, off_t offset) noexcept {
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the file offset alone, so the head and tail reads need no seek between
        // them.
        const ssize_t n = pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// What is at a record path, told with nothing allocated: a signal handler
// checks with it too.
struct PathCheck {
    // The replaceable value allows writing over the path; not_ours and live_run refuse it; failed
    // means the check itself could not finish.
    enum class Found { replaceable, not_ours, live_run, failed };
    Found found = Found::replaceable;  // nothing there, or an earlier record
    const char* what = "";  // not_ours: what is there; failed: the step
    int error = 0;          // failed: errno
    std::int64_t pid = 0;   // live_run
};

// Classifies with lstat first, so a link is never followed. It then opens the file to confirm the
// same inode and that it starts with own_start, and reads up to the last 512 bytes for
// running_record_pid.
PathCheck check_record_path(const char* path, std::string_view own_start) noexcept {
    using Found = PathCheck::Found;
    struct stat info {};
    if (lstat(path, &info) != 0) return {};  // nothing there (or nothing to tell): rename decides
    if (S_ISLNK(info.st_mode)) return {Found::not_ours, "a symbolic link"};
    if (S_ISDIR(info.st_mode)) return {Found::not_ours, "a folder"};
    if (S_ISFIFO(info.st_mode)) return {Found::not_ours, "a FIFO"};
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return {Found::not_ours, "a device"};
    if (S_ISSOCK(info.st_mode)) return {Found::not_ours, "a socket"};
    if (!S_ISREG(info.st_mode)) return {Found::not_ours, "not a regular file"};
    // Without following a link and without waiting: a FIFO swapped in meanwhile is not read.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Short of descriptors or memory says nothing of the file.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == EINTR) {
            return {Found::failed, "cannot open it to look at its start", errno};
        }
        return {Found::not_ours, errno == ELOOP ? "a symbolic link" : "a file that cannot be read"};
    }
    // The result stays not_ours on a failed fstat, a different inode, a start that does not match,
    // or an own_start longer than head.
    PathCheck check{Found::not_ours, "a file of other content"};
    struct stat opened {};
    char head[512];
    char tail[512];
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == info.st_dev &&
        opened.st_ino == info.st_ino && own_start.size() <= sizeof head) {
        const std::size_t head_size = read_at(fd, head, sizeof head, 0);
        const std::string_view start(head, head_size);
        if (start.starts_with(own_start)) {
            check = {};
            // Example: a 2000-byte file has its tail read from offset 1488; a 300-byte file is
            // read from 0.
            const off_t from = std::max<off_t>(0, opened.st_size - static_cast<off_t>(sizeof tail));
            const std::size_t tail_size = read_at(fd, tail, sizeof tail, from);
            const auto pid = running_record_pid(start, std::string_view(tail, tail_size));
            // A "running" record of another process still there: a run still going.
            if (pid && *pid != getpid() && *pid > 0 && (kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) {
                check = {Found::live_run, "", 0, *pid};
            }
        }
    }
    close(fd);
    return check;
}

}  // namespace

void keep_a_descriptor_for_records() {
    // When a concurrent call stored a descriptor first, the new one is closed and the stored one
    // is kept.
    if (g_spare_fd.load() >= 0) return;
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && g_spare_fd.exchange(fd) >= 0) close(fd);
}

std::optional<std::string> record_path_from_environment() {
    const char* path = std::getenv("QUORCAP_RECORD");
    // When QUORCAP_RECORD is unset or empty, there is no record path.
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::string(path);
}

static RecordWrite replace_record_now(const std::string& path, std::string_view text, std::string_view own_start) {
    // The path is refused before anything is created: not_ours reports what is there, and live_run
    // reports the other process's id as text.
    const PathCheck there = check_record_path(path.c_str(), own_start);
    switch (there.found) {
    case PathCheck::Found::replaceable:
        break;
    case PathCheck::Found::not_ours:
        return {RecordWrite::Outcome::not_ours, there.what};
    case PathCheck::Found::live_run:
        return {RecordWrite::Outcome::live_run, std::to_string(there.pid)};
    case PathCheck::Found::failed:
        return {RecordWrite::Outcome::failed, std::string(there.what) + ": " + std::strerror(there.error)};
    }
    const std::string folder = folder_of(path);
    std::string temporary;
    int fd = -1;
    // Up to 16 names are tried; only EEXIST (the name is taken) leads to another try, and any
    // other error stops at once.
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
    // The order write, fsync, close, rename means the renamed file holds the whole text, flushed;
    // the first failure's errno is the one reported.
    if (!write_across_signals(fd, text)) problem = error_text("cannot write the temporary file");
    else if (fsync(fd) != 0) problem = error_text("cannot flush the temporary file");
    if (close(fd) != 0 && problem.empty()) problem = error_text("cannot close the temporary file");
    if (problem.empty() && rename(temporary.c_str(), path.c_str()) != 0) problem = error_text("cannot rename it into place");
    if (problem.empty()) return {};
    // On any failure the temporary is removed and the path is left as it was.
    unlink(temporary.c_str());
    return {RecordWrite::Outcome::failed, problem};
}

RecordWrite replace_record(const std::string& path, std::string_view text, std::string_view own_start) {
    // Giving up the spare descriptor first lets the temporary file open even at the descriptor
    // limit; it is taken again afterwards for the next write.
    give_up_spare_descriptor();
    const RecordWrite written = replace_record_now(path, text, own_start);
    keep_a_descriptor_for_records();
    return written;
}

void remove_stale_record_temporaries(const std::string& path, std::string_view own_start) {
    const int folder_fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder_fd < 0) return;
    // After fdopendir succeeds, closedir closes folder_fd, so only the failure path closes it by
    // hand.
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
        // Example: ".quorcap-record.412.0123456789abcdef.tmp" gives the middle
        // "412.0123456789abcdef", with dot at 3 and 20 - 3 - 1 = 16 characters after it.
        if (dot == 0 || dot == std::string_view::npos || middle.size() - dot - 1 != 16) continue;
        const std::string pid_text(middle.substr(0, dot));
        // At most 9 digits keeps std::stol and the pid_t cast in range.
        if (pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        // A process that still runs may be writing it (or has the number again): left alone.
        if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        // Only a regular file owned by the effective user, not a link, is looked at further.
        if (fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid()) {
            continue;
        }
        // The file is unlinked only when it is still the same inode and is empty or starts with
        // own_start.
        if (starts_with_own(folder_fd, entry->d_name, own_start, true, &info)) unlinkat(folder_fd, entry->d_name, 0);
    }
    closedir(folder);
}

PreparedRecord prepare_record(const std::string& path, std::string before_status, std::string after_status,
                              std::string_view own_start) {
    // The temporary name is fixed now, from this process's id and a fresh random part, so the
    // later write builds no strings.
    return {path,
            folder_of(path) + "/" + std::string(kTemporaryPrefix) + std::to_string(getpid()) + "." + random_hex() +
                std::string(kTemporarySuffix),
            std::move(before_status), std::move(after_status), std::string(own_start)};
}

void write_prepared_record(const PreparedRecord& record, int exit_status) noexcept {
    char status[12];
    std::size_t length = 0;
    unsigned value = exit_status < 0 ? 0u : static_cast<unsigned>(exit_status);
    // Digits come out lowest first and are reversed after; example: 137 gives 7, 3, 1, reversed to
    // "137". A negative status is written as 0.
    do {
        status[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && length < sizeof status);
    for (std::size_t i = 0; i < length / 2; ++i) std::swap(status[i], status[length - 1 - i]);
    // Unlike replace_record, this function does not open the spare descriptor again afterwards.
    give_up_spare_descriptor();
    // Any result other than replaceable, a failed check included, skips the write without a word.
    if (check_record_path(record.path.c_str(), record.own_start).found != PathCheck::Found::replaceable) return;
    const int fd = open(record.temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    // Only one name was prepared, so when that name already exists the write ends rather than
    // retrying.
    if (fd < 0) return;
    std::string_view before = record.before_status;
    std::string_view digits(status, length);
    std::string_view after = record.after_status;
    // The chain stops at the first failed part; the short file left behind is then unlinked rather
    // than renamed.
    const bool written =
        write_across_signals(fd, before) && write_across_signals(fd, digits) && write_across_signals(fd, after);
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(record.temporary.c_str(), record.path.c_str()) != 0) unlink(record.temporary.c_str());
}

std::int64_t process_id() { return getpid(); }

}  // namespace quorcap::platform
