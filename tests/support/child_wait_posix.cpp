/*
 * Gives a test bounded waits for a POSIX child, and the report made when a child overruns its
 * wait. wait_for_child polls waitpid with WNOHANG, backing off from 1 ms to 20 ms, until the child
 * changes state or the limit passes. At the limit, fail_and_kill_stuck_child records a gtest
 * failure that describes the child and all its descendants from /proc, adds the tail of the
 * simulated card's call log, and then kills them all and reaps the child. The descriptions come
 * from /proc status, stat and task files. A file that cannot be read yields an empty or
 * placeholder field, not an error.
 */
#include "child_wait_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>
#include <vector>

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// An unreadable file gives an empty string. describe_one takes an empty status to mean the process
// is gone.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "Name:\tvalue" from a /proc status file; empty when absent.
std::string status_field(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string text; std::getline(lines, text);) {
        // The prefix includes the colon, so a field matches only its exact name at the start of a
        // line.
        if (text.rfind(name + ":", 0) == 0) {
            const auto value = text.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : text.substr(value);
        }
    }
    return {};
}

std::string mask_field(const std::string& status, const std::string& name) {
    const std::string hex = status_field(status, name);
    if (hex.empty()) return name + " ?";
    // /proc prints each mask as hexadecimal digits, so it is parsed in base 16.
    const std::uint64_t mask = std::stoull(hex, nullptr, 16);
    return name + " " + hex + " {" + signal_names(mask) + "}";
}

// The parent of `pid` from /proc/PID/stat (the field after the name in parentheses).
pid_t parent_of(const fs::path& stat_file) {
    const std::string stat = read_text(stat_file);
    // A process name may itself hold spaces or ')', so the search is for the last ')'. The state
    // letter and then the parent id follow it. For example, "42 (a) b) S 7 ..." gives 7.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// `pid`'s children, their children and so on, from /proc.
std::vector<pid_t> descendants(pid_t pid) {
    // Every numeric /proc entry is paired with its parent. A stat file that cannot be read gives
    // parent -1, which matches no pid searched for.
    std::vector<std::pair<pid_t, pid_t>> all;  // (process, parent)
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        all.emplace_back(std::stoi(name), parent_of(entry.path() / "stat"));
    }
    std::vector<pid_t> found;
    // A breadth-first search: first the children, then their children, so found lists the
    // processes level by level.
    std::deque<pid_t> parents{pid};
    while (!parents.empty()) {
        const pid_t parent = parents.front();
        parents.pop_front();
        for (const auto& [process, its_parent] : all) {
            if (its_parent == parent) {
                found.push_back(process);
                parents.push_back(process);
            }
        }
    }
    return found;
}

void describe_one(pid_t pid, std::ostringstream& out) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    const std::string status = read_text(proc / "status");
    if (status.empty()) {
        out << "process " << pid << ": gone from /proc\n";
        return;
    }
    out << "process " << pid << " \"" << status_field(status, "Name") << "\": " << status_field(status, "State")
        << ", " << status_field(status, "Threads") << " threads\n"
        << "  " << mask_field(status, "ShdPnd") << "\n  " << mask_field(status, "SigIgn") << "\n  "
        << mask_field(status, "SigCgt") << "\n";
    std::error_code error;
    std::vector<fs::path> tasks;
    // Each entry under task is one thread. They are sorted by path so that the report lists them
    // in a fixed order.
    for (const auto& entry : fs::directory_iterator(proc / "task", error)) tasks.push_back(entry.path());
    std::sort(tasks.begin(), tasks.end());
    for (const auto& task : tasks) {
        const std::string thread_status = read_text(task / "status");
        std::string syscall = read_text(task / "syscall");
        // Only the first field of the syscall file is kept.
        syscall = syscall.substr(0, syscall.find(' '));
        std::string wchan = read_text(task / "wchan");
        out << "  thread " << task.filename().string() << " \"" << status_field(thread_status, "Name")
            << "\": " << status_field(thread_status, "State") << ", in " << (wchan.empty() ? "?" : wchan)
            << " (syscall " << (syscall.empty() ? "?" : syscall) << "); "
            << mask_field(thread_status, "SigPnd") << "; " << mask_field(thread_status, "SigBlk") << "\n";
    }
}

int reap_killed(pid_t pid) {
    int status = 0;
    // Up to 1000 checks, 10 ms apart, for a process that was sent SIGKILL to end.
    for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 10) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        // Any error other than EINTR, ECHILD for example, ends the wait at once. It is reported as
        // a failure and returns status 0.
        if (ended == -1 && errno != EINTR) break;
        std::this_thread::sleep_for(milliseconds(10));
    }
    ADD_FAILURE() << "child " << pid << " was not reaped within 10 s of SIGKILL";
    return status;
}

}  // namespace

std::string signal_names(std::uint64_t mask) {
    std::string names;
    for (int number = 1; number <= 64; ++number) {
        // Bit n-1 stands for signal n, so 0x800, which sets bit 11, is signal 12, USR2.
        if ((mask & (std::uint64_t{1} << (number - 1))) == 0) continue;
        if (!names.empty()) names += ' ';
        // sigabbrev_np returns the name without its SIG prefix. Only signals below 32 are looked
        // up, so higher ones appear as numbers unless they equal SIGRTMIN.
        const char* abbreviation = number < 32 ? sigabbrev_np(number) : nullptr;
        names += abbreviation != nullptr ? abbreviation
                 : number == SIGRTMIN    ? std::string("RTMIN")
                                         : std::to_string(number);
    }
    return names;
}

std::string file_tail(const std::string& path, std::size_t lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(cannot read " + path + ")\n";
    std::deque<std::string> last;
    // The deque never holds more than `lines` lines, however long the file is. A file with no
    // lines gives "(empty)".
    for (std::string text; std::getline(in, text);) {
        last.push_back(text);
        if (last.size() > lines) last.pop_front();
    }
    std::string tail;
    for (const auto& text : last) tail += text + "\n";
    return tail.empty() ? "(empty)\n" : tail;
}

std::string describe_stuck_process(pid_t pid) {
    std::ostringstream out;
    describe_one(pid, out);
    for (const pid_t child : descendants(pid)) describe_one(child, out);
    return out.str();
}

int fail_and_kill_stuck_child(pid_t pid, const std::string& why, const std::string& call_log,
                              const std::string& context) {
    // Descendants are listed before any kill. Once the child dies, its children are reparented and
    // no longer found under its pid.
    const std::vector<pid_t> children = descendants(pid);
    std::string report = "child " + std::to_string(pid) + " " + why + "; killed. What it was doing:\n" +
                         describe_stuck_process(pid);
    // The call log adds at most its last 40 lines.
    if (!call_log.empty()) report += "the card's call log " + call_log + ", last lines:\n" + file_tail(call_log);
    if (!context.empty()) report += context;
    ADD_FAILURE() << report;
    // The child first: killed after its own children, it could see them end
    // and exit by itself before the signal came, and its status would not
    // show the kill.
    kill(pid, SIGKILL);
    for (const pid_t child : children) kill(child, SIGKILL);
    // Only `pid` is reaped here, because its descendants are not this process's own children.
    return reap_killed(pid);
}

int wait_for_child(pid_t pid, milliseconds limit, int options, const std::string& call_log,
                   const std::string& context, bool* timed_out) {
    const auto deadline = steady_clock::now() + limit;
    auto pause = milliseconds(1);
    for (;;) {
        int status = 0;
        // The caller's options are kept and WNOHANG is added, so a caller passing WUNTRACED gets a
        // stop status as well as an exit.
        const pid_t ended = waitpid(pid, &status, options | WNOHANG);
        if (ended == pid) return status;
        // EINTR just retries. Any other error fails the test and returns -1.
        if (ended == -1 && errno != EINTR) {
            ADD_FAILURE() << "waitpid(" << pid << ") failed: " << std::strerror(errno);
            return -1;
        }
        if (steady_clock::now() >= deadline) {
            std::ostringstream why;
            why << "still running after " << std::fixed << std::setprecision(1)
                << duration<double>(limit).count() << " s";
            if (timed_out != nullptr) *timed_out = true;
            return fail_and_kill_stuck_child(pid, why.str(), call_log, context);
        }
        std::this_thread::sleep_for(pause);
        // The pause between checks runs 1, 2, 4, 8 and 16 ms, then stays at 20 ms. A quick child
        // is seen within a millisecond or two, and a slow one is not polled nonstop.
        pause = std::min(pause * 2, milliseconds(20));
    }
}

}  // namespace quorcap::test
