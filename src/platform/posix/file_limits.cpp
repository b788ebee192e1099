#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <atomic>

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

std::optional<std::uint64_t> free_space(const std::string& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace quorcap::platform
