#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "platform/card_lock.h"

namespace quorcap::platform {
namespace {

// An abstract Unix socket: a name without a file, so no folder, permission or
// umask stands between two users' runs, and the kernel drops it with the last
// descriptor, when the process ends, even after kill -9. Its namespace is the
// network namespace: a run in a container of its own is not seen.
sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays '\0': the abstract namespace.
    const std::size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

std::string holder_program(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Connects to the holder's socket and asks the kernel who listens on it.
void name_holder(const sockaddr_un& address, socklen_t length, CardLock& lock) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
            lock.holder = peer.pid;
            lock.holder_program = holder_program(peer.pid);
        }
    }
    close(fd);
}

}  // namespace

CardLock lock_card(CardLockScope scope, const std::string& library_path) {
    const std::string name = card_lock_name(scope, card_lock_key(library_path));
    CardLock lock;
    socklen_t length = 0;
    const sockaddr_un address = abstract_address(name, length);
    // Never closed: the socket is the lock, held until the process ends.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lock.problems.push_back("socket for the lock @" + name + ": " + std::strerror(errno));
        return lock;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(fd);
        if (error == EADDRINUSE) {
            lock.outcome = CardLock::Outcome::taken;
            name_holder(address, length, lock);
            return lock;
        }
        lock.problems.push_back("binding the lock @" + name + ": " + std::strerror(error));
        return lock;
    }
    // Listening lets a refused run connect and learn the holder's process id.
    if (listen(fd, SOMAXCONN) != 0) {
        lock.problems.push_back("listening on the lock @" + name + " (the holder cannot be named): " +
                                std::strerror(errno));
    }
    lock.outcome = CardLock::Outcome::held;
    return lock;
}

}  // namespace quorcap::platform
