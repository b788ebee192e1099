#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorcap::test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error
    bool timed_out = false;  // killed at the wait's limit (the test has failed)
};

// How long a test waits for a child before it says what the child is doing,
// kills it and fails: far beyond any run the tests make, well within ctest's
// limit for one test.
inline constexpr std::chrono::milliseconds kChildWaitLimit{30'000};

// Variables added to (or replacing those in) the child's inherited environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process with its standard output and error captured.
class ChildProcess {
public:
    // `cwd`: the child's working folder; empty: this process's.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env = {},
                 const std::string& cwd = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the child to end and returns everything it wrote. Past `limit`,
    // the test fails with the child's threads, signals and the simulated card's
    // call log (QUORCAP_SIM_LOG, when given), and the child is killed.
    ProcessResult wait(std::chrono::milliseconds limit = kChildWaitLimit);

    enum class Interrupt { ctrl_c, terminate, hangup, stop_event };
    // Delivers an operator's interrupt: SIGINT, SIGTERM or SIGHUP on POSIX; on
    // Windows Ctrl+C, Ctrl+Break, or setting the run's Global\quorcap-stop-<pid>
    // event. False where the platform cannot deliver it to this child.
    bool interrupt(Interrupt kind);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const Environment& env = {}, const std::string& cwd = {}) {
    return ChildProcess(program, args, env, cwd).wait();
}

// The path of an executable built beside the running test (".exe" added on Windows).
// quorcap's is in a station folder of this test process's own (test_station.h).
std::string sibling_executable(const std::string& name);

// The folder the running test was built in (with a trailing separator).
std::string build_folder();

}  // namespace quorcap::test
