/*
 * Starts a test's child with posix_spawn, with its standard output and error each on a pipe, its
 * input from /dev/null, and an environment merged from this process's variables and the test's.
 * wait drains both pipes with poll until the limit. If a pipe is still open then, the child is
 * reported and killed through fail_and_kill_stuck_child. Otherwise wait_for_child reaps it, with
 * at least a second to do so. The Impl's waited flag lets wait run only once: the destructor kills
 * and reaps a child that nobody waited for, and interrupt refuses once the child has been reaped.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "child_wait_posix.h"
#include "spawn_posix.h"
#include "test_station.h"

extern char** environ;

namespace quorcap::test {
namespace {

// An inherited variable is dropped when its text begins with a given name followed by "=",
// compared with case. All of `env` is then appended, so a given variable replaces the inherited
// one. A name given twice in `env` appears twice.
std::vector<std::string> merged_environment(const Environment& env) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || text.rfind(name + "=", 0) == 0;
        if (!replaced) merged.push_back(text);
    }
    for (const auto& [name, value] : env) merged.push_back(name + "=" + value);
    return merged;
}

// The simulated card's call log the child writes, if any: given, or inherited.
std::string call_log_of(const Environment& env) {
    for (const auto& [name, value] : env) {
        if (name == "QUORCAP_SIM_LOG") return value;
    }
    const char* inherited = std::getenv("QUORCAP_SIM_LOG");
    return inherited != nullptr ? inherited : "";
}

}  // namespace

// The child starts with every signal at its default disposition and with exactly `blocked` masked,
// whatever this process ignores or blocks. The ChildProcessSignals test depends on this: it
// ignores SIGHUP and blocks SIGINT before it starts a child.
FreshSignals::FreshSignals(std::initializer_list<int> blocked) {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal_number : blocked) sigaddset(&mask, signal_number);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &mask);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

FreshSignals::~FreshSignals() { posix_spawnattr_destroy(&attributes_); }

// pid stays -1 only when the spawn throws. wait closes each read end as its stream ends.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    bool waited = false;
    std::string call_log;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                           const std::string& cwd)
    : impl_(std::make_unique<Impl>()) {
    impl_->call_log = call_log_of(env);
    int out_pipe[2];
    int err_pipe[2];
    // With O_CLOEXEC, these ends do not leak into other children. dup2 clears the flag on the
    // copies, so this child still gets the write ends as its 1 and 2.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // argv[0] is the program path itself. The char* vectors point into argv_text and env_text,
    // which must outlive posix_spawn.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = merged_environment(env);
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // A child that reads its input sees end of file at once, instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The file actions run in the order they were added, so the chdir comes after the descriptors
    // are set up.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const FreshSignals signals;
    const int rc = posix_spawn(&impl_->pid, program.c_str(), &actions, signals.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This process's copies of the write ends close whether or not the spawn worked. While any
    // copy is open, the read end never reaches end of file, and wait would run to its limit.
    close(out_pipe[1]);
    close(err_pipe[1]);
    impl_->out_fd = out_pipe[0];
    impl_->err_fd = err_pipe[0];
    if (rc != 0) {
        close(impl_->out_fd);
        close(impl_->err_fd);
        // posix_spawn returns its error number instead of setting errno, so strerror takes rc.
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (!impl_->waited) {
        // A child that was never waited for is killed, then reaped by wait, so it leaves no
        // zombie. Its output is discarded.
        kill(impl_->pid, SIGKILL);
        wait();
    }
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    ProcessResult result;
    // A second call returns an empty result with exit_code -1, because the first call already
    // reaped the child.
    if (impl_->waited) return result;
    impl_->waited = true;
    const auto deadline = steady_clock::now() + limit;
    // Both streams to their end, or to the limit.
    pollfd streams[2] = {{impl_->out_fd, POLLIN, 0}, {impl_->err_fd, POLLIN, 0}};
    std::string* const into[2] = {&result.out, &result.err};
    // A stream's fd is set to -1 once the stream ends. poll skips such entries, and the loop ends
    // when both are -1.
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        // The timeout is clamped to poll's int. An interrupted poll (EINTR) loops round to work
        // out what time is left.
        if (poll(streams, 2, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // At a closed write end, revents can hold POLLHUP alone. The read then returns 0, and
            // the stream is closed.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
            }
        }
    }
    // This is built before the reap, so that a report about a stuck child can show what it wrote.
    const std::string so_far = "its standard output so far:\n" + result.out + "\nits standard error so far:\n" + result.err;
    int status = 0;
    // A stream still open at the deadline means that the child, or a process that inherited its
    // pipe, still holds it. This counts as a timeout.
    if (streams[0].fd >= 0 || streams[1].fd >= 0) {
        for (auto& stream : streams) {
            if (stream.fd >= 0) close(stream.fd);
        }
        result.timed_out = true;
        std::string why = "kept its standard output or error open for ";
        why += std::to_string(duration_cast<milliseconds>(limit).count()) + " ms";
        status = fail_and_kill_stuck_child(impl_->pid, why, impl_->call_log, so_far);
    } else {
        // The streams have ended: the child is on its way out.
        const auto left = std::max(duration_cast<milliseconds>(deadline - steady_clock::now()), milliseconds(1000));
        // The reap gets whatever time is left, but never less than a second. For example, if 29.5
        // s of a 30 s limit went to reading, the reap still gets 1000 ms rather than 500.
        status = wait_for_child(impl_->pid, left, 0, impl_->call_log, so_far, &result.timed_out);
    }
    // A child ended by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
    // gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool ChildProcess::interrupt(Interrupt kind) {
    // Delivering an interrupt after the reap is refused, because the pid may by then belong to
    // another process. stop_event is a Windows event and has no POSIX delivery.
    if (impl_->waited || kind == Interrupt::stop_event) return false;
    const int signal_number = kind == Interrupt::ctrl_c ? SIGINT : kind == Interrupt::terminate ? SIGTERM : SIGHUP;
    return kill(impl_->pid, signal_number) == 0;
}

std::string build_folder() {
    char self[PATH_MAX];
    // readlink does not add a terminator, so the path is built from its length n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test executable");
    const std::string path(self, static_cast<std::size_t>(n));
    // The trailing slash is kept: /b/tests/unit gives /b/tests/.
    return path.substr(0, path.rfind('/') + 1);
}

std::string sibling_executable(const std::string& name) {
    const std::string bin = build_folder();
    // Only quorcap goes through station_program, with the card library's Linux file name. Any
    // other name is taken from the build folder as it is.
    if (name == "quorcap") return station_program(bin, name, "libVelmor_ADCardx64.so");
    return bin + name;
}

}  // namespace quorcap::test
