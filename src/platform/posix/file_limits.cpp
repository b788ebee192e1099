#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/file_limits.h"

namespace quorcap::platform {
namespace {

// Set by the SIGXFSZ handler (any thread of the process, the card library's
// storing threads included); read by the run's main thread. SIGXFSZ goes to
// the thread whose write went over, so the thread tells whose file it was.
std::atomic<bool> g_limit_exceeded{false};
std::atomic<bool> g_own_output_exceeded{false};
std::atomic<bool> g_watched{false};  // our handler was installed; main thread only
static_assert(std::atomic<bool>::is_always_lock_free);

// Static TLS of the program itself: safe to read in a signal handler.
thread_local bool t_own_output = false;

void on_file_size_exceeded(int) {
    if (t_own_output) {
        g_own_output_exceeded.store(true);
    } else {
        g_limit_exceeded.store(true);
    }
}

}  // namespace

std::optional<std::uint64_t> file_size_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

void watch_file_size_limit() {
    struct sigaction current {};
    sigaction(SIGXFSZ, nullptr, &current);
    // A card library that handles the signal itself keeps it.
    const bool ours_to_take = (current.sa_flags & SA_SIGINFO) == 0 &&
                              (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
    if (!ours_to_take) return;
    struct sigaction action {};
    action.sa_handler = on_file_size_exceeded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    g_watched.store(sigaction(SIGXFSZ, &action, nullptr) == 0);
}

bool file_size_limit_exceeded() { return g_limit_exceeded.load(); }
// The card library may have taken the signal since.
bool file_size_limit_watched() {
    struct sigaction current {};
    return g_watched.load() && sigaction(SIGXFSZ, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == on_file_size_exceeded;
}
bool own_output_exceeded_file_size_limit() { return g_own_output_exceeded.load(); }

OwnOutputWrites::OwnOutputWrites() : outer_(!t_own_output) { t_own_output = true; }
OwnOutputWrites::~OwnOutputWrites() {
    if (outer_) t_own_output = false;
}

FileSizeFacts file_size_facts() {
    return {file_size_limit(), file_size_limit_exceeded(), file_size_limit_watched()};
}

namespace {

constexpr long kBtrfsMagic = 0x9123683E;

// Closes the folder's descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

long quotactl_on(int fd, int command, int type, unsigned id, void* answer) {
    return syscall(SYS_quotactl_fd, fd, QCMD(command, type), id, answer);
}

// quotactl_fd came with Linux 5.14: a bad descriptor tells it is there.
bool quota_call_exists() {
    static const bool exists = quotactl_on(-1, Q_GETQUOTA, USRQUOTA, 0, nullptr) != 0 && errno != ENOSYS;
    return exists;
}

void take_least(std::optional<std::uint64_t>& room, std::uint64_t left) {
    room = room ? std::min(*room, left) : left;
}

// A hard limit, or a soft one whose grace time is over, stops the next write.
void take_limits(const dqblk& quota, QuotaRoom& room) {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    const auto left = [](std::uint64_t limit, std::uint64_t used) { return used >= limit ? 0 : limit - used; };
    const std::uint64_t used_bytes = quota.dqb_curspace;
    if (quota.dqb_bhardlimit != 0) take_least(room.bytes, left(quota.dqb_bhardlimit * QIF_DQBLKSIZE, used_bytes));
    if (quota.dqb_bsoftlimit != 0 && quota.dqb_btime != 0 && quota.dqb_btime <= now) {
        take_least(room.bytes, left(quota.dqb_bsoftlimit * QIF_DQBLKSIZE, used_bytes));
    }
    if (quota.dqb_ihardlimit != 0) take_least(room.inodes, left(quota.dqb_ihardlimit, quota.dqb_curinodes));
    if (quota.dqb_isoftlimit != 0 && quota.dqb_itime != 0 && quota.dqb_itime <= now) {
        take_least(room.inodes, left(quota.dqb_isoftlimit, quota.dqb_curinodes));
    }
}

// Btrfs quota groups have no quotactl: enabled, or not known to be off, is unreadable.
std::optional<QuotaRoom> btrfs_quota(int fd) {
    btrfs_ioctl_fs_info_args info{};
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return QuotaRoom{};
    char uuid[37];
    const unsigned char* f = info.fsid;
    std::snprintf(uuid, sizeof uuid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", f[0], f[1],
                  f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15]);
    std::error_code error;
    const bool enabled = std::filesystem::exists(std::string("/sys/fs/btrfs/") + uuid + "/qgroups", error);
    if (error || enabled) return QuotaRoom{};
    return std::nullopt;
}

// The user, group and project quotas that apply to a new file in the folder.
std::optional<QuotaRoom> read_quota(int fd, const struct statfs& system) {
    if (system.f_type == kBtrfsMagic) return btrfs_quota(fd);
    if (!quota_call_exists()) return QuotaRoom{};
    QuotaRoom room;
    room.readable = true;
    bool in_force = false;
    for (const int type : {USRQUOTA, GRPQUOTA, PRJQUOTA}) {
        unsigned id = type == USRQUOTA ? geteuid() : getegid();
        if (type == PRJQUOTA) {
            fsxattr attributes{};
            if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) != 0) attributes.fsx_projid = 0;
            id = attributes.fsx_projid;
        }
        dqblk quota{};
        if (quotactl_on(fd, Q_GETQUOTA, type, id, &quota) == 0) {
            in_force = true;
            take_limits(quota, room);
            continue;
        }
        // ENOSYS: no quota on this file system; ESRCH: none of this type.
        if (errno == ENOSYS || errno == ESRCH) continue;
        return QuotaRoom{};
    }
    if (!in_force) return std::nullopt;
    return room;
}

}  // namespace

SpaceReading read_space(const std::string& folder) {
    SpaceReading reading;
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return reading;
    const auto unit = static_cast<std::uint64_t>(info.f_frsize);
    reading.read = true;
    reading.free_bytes = static_cast<std::uint64_t>(info.f_bfree) * unit;
    reading.available_bytes = static_cast<std::uint64_t>(info.f_bavail) * unit;
    // A file system with no inode count (btrfs) runs out of none.
    if (info.f_files != 0) {
        reading.free_inodes = static_cast<std::uint64_t>(info.f_ffree);
        reading.available_inodes = static_cast<std::uint64_t>(info.f_favail);
    }
    reading.may_use_reserve = geteuid() == 0;
    const Descriptor directory{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct statfs system {};
    if (directory.fd < 0 || fstatfs(directory.fd, &system) != 0) {
        reading.quota = QuotaRoom{};
        return reading;
    }
    reading.quota = read_quota(directory.fd, system);
    return reading;
}

}  // namespace quorcap::platform
