#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/card_lock.h"

namespace quorcap::platform {
namespace {

// Opens the lock file, creating it readable and writable by every user (a
// task's run and a by-hand run may be different users). An existing file is
// opened without O_CREAT first: with fs.protected_regular, O_CREAT on another
// user's file in a sticky folder (/tmp, /run/lock) fails even though it exists.
int open_lock_file(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);  // past the umask
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

CardLock lock_card(const std::string& library_path) {
    const std::string name = "/quorcap-card-" + card_lock_key(library_path) + ".lock";
    CardLock lock;
    for (const char* folder : {"/run/lock", "/tmp"}) {
        const std::string path = folder + name;
        // The descriptor stays open, unclosed, until the process ends: closing
        // any descriptor of the file would drop the lock.
        const int fd = open_lock_file(path);
        if (fd < 0) {
            lock.problem = path + ": " + std::strerror(errno);
            continue;
        }
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &request) == 0) {
            lock.outcome = CardLock::Outcome::held;
            return lock;
        }
        const int error = errno;
        if (error == EACCES || error == EAGAIN) {
            struct flock holder {};
            holder.l_type = F_WRLCK;
            holder.l_whence = SEEK_SET;
            lock.outcome = CardLock::Outcome::taken;
            if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) lock.holder = holder.l_pid;
            close(fd);
            return lock;
        }
        lock.problem = path + ": " + std::strerror(error);
        close(fd);
    }
    return lock;
}

}  // namespace quorcap::platform
