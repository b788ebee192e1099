/*
 * Helpers that let threads and writes work alongside signal handlers. One starts a detached worker
 * with every signal blocked and puts the caller's mask back on every path, including a rethrow.
 * The other writes a whole buffer, writing again after each EINTR.
 */
#include "platform/posix/system_calls.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace quorcap::platform {

bool start_thread_blocking_signals(std::function<void()> work) {
    // The new thread inherits the mask in force when it is made.
    sigset_t all, before;
    sigfillset(&all);
    // Every signal is blocked on the calling thread, and `before` keeps its mask so each path
    // below can restore it.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        started = false;
    } catch (...) {
        // Any other exception still restores the mask before it leaves.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

bool write_across_signals(int fd, std::string_view& bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that took nothing sets errno to 0, so the caller can tell it from a real
            // error.
            if (n == 0) errno = 0;
            return false;
        }
    }
    return true;
}

}  // namespace quorcap::platform
