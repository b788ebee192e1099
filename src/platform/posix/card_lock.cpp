#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/card_lock.h"
#include "platform/posix/system_calls.h"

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

constexpr int kAnswerWaitMs = 1000;
constexpr std::string_view kAnswerWord = "quorcap-card-holder";

// The program image the kernel names, where this user may read it.
std::string holder_image(long pid) {
    char path[4096];
    const ssize_t size = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path) return {};
    return std::string(path, static_cast<std::size_t>(size));
}

// The user the kernel gave as the holder's, by name where one is known.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The first line of a small /proc file, read with plain system calls: a file
// stream would set up the C++ locales, which every run would then carry in
// its memory (some 470 KiB) for two short lines read at start.
std::string first_line_of(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[512];
    while (text.size() < 4096 && text.find('\n') == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    close(fd);
    return text.substr(0, text.find('\n'));
}

std::string holder_program(long pid) { return first_line_of("/proc/" + std::to_string(pid) + "/comm"); }

// The process's start time in clock ticks after boot (field 22 of
// /proc/<pid>/stat): with the pid, it names one process for good.
std::string start_time_of(long pid) {
    const std::string line = first_line_of("/proc/" + std::to_string(pid) + "/stat");
    // The program name, field 2, is in parentheses and may hold blanks.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return {};
    // Fields 3 to 22 follow, one blank before each.
    std::size_t at = close + 1;
    for (int i = 3; i <= 22; ++i) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) return {};
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (i == 22) return line.substr(at, end - at);
        at = end;
    }
    return {};
}

std::string answer_line(long pid) { return std::string(kAnswerWord) + " " + std::to_string(pid) + " " + start_time_of(pid) + "\n"; }

// A thread of its own: the run's thread may sit inside a card library call for
// as long as the card takes. It blocks every signal and ends with the process.
void answer_callers(int listening, std::string answer) {
    for (;;) {
        const int caller = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (caller < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        (void)!send(caller, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(caller);
    }
}

void start_answering(int listening) {
    // No thread to spare: the lock still holds; a refused run cannot tell who holds it.
    (void)start_thread_blocking_signals(
        [listening, answer = answer_line(getpid())] { answer_callers(listening, answer); });
}

// One deadline for the whole answer: a holder that dribbles it byte by byte
// holds a refused run no longer than one that says nothing.
std::string read_answer(int fd) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    std::string text;
    char buffer[128];
    while (text.size() < 256 && text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) != 1) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    return text;
}

void name_holder(const sockaddr_un& address, socklen_t length, CardLock& lock) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
            lock.holder = peer.pid;
            lock.holder_program = holder_program(peer.pid);
            lock.holder_image = holder_image(peer.pid);
            lock.holder_owner = user_name(peer.uid);
            const std::string expected = answer_line(peer.pid);
            // An unreadable start time (another user's /proc hidden) proves nothing.
            lock.holder_is_quorcap = !expected.ends_with(" \n") && read_answer(fd) == expected;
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
    // Listening lets a refused run connect, learn the holder's process id from
    // the kernel and hear the holder confirm it.
    if (listen(fd, SOMAXCONN) != 0) {
        lock.problems.push_back("listening on the lock @" + name + " (the holder cannot be named): " +
                                std::strerror(errno));
    } else {
        start_answering(fd);
    }
    lock.outcome = CardLock::Outcome::held;
    return lock;
}

}  // namespace quorcap::platform
