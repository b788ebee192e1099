// What an unattended run must never do, tried on the built program with the
// simulated card: end with the card open, record into the wrong file, or report
// a late start as an ordinary one.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "sigmf_check.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::int64_t now_seconds() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

class RunIntegrity : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quorcap-integrity-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // 4 MS/s, 1 M samples per channel: a quarter of a second of storing.
    std::vector<std::string> run_args(std::int64_t start, const std::string& channels = "1") const {
        return {std::to_string(start), "1", "2", "4", "1", "0", channels, "0", (dir / "cap").string()};
    }
    Environment environment(Environment extra = {}) const {
        extra.emplace_back("TZ", "UTC0");
        extra.emplace_back("QUORCAP_SIM_LOG", log_path().string());
        return extra;
    }
    fs::path log_path() const { return dir / "calls.log"; }

    fs::path dir;
};

struct DoubleInterruptCase {
    const char* name;
    ChildProcess::Interrupt kind;
    bool during_completion;  // else during the start wait
};

class DoubleInterrupt : public RunIntegrity, public ::testing::WithParamInterface<DoubleInterruptCase> {};

// A double Ctrl+C, or the two SIGHUPs of a closing terminal, 0 to 50 ms apart:
// the run is cancelled once, the card released, the recordings closed.
TEST_P(DoubleInterrupt, ReleasesTheCardEveryTime) {
    const DoubleInterruptCase& c = GetParam();
    // Which interrupt counts is the policy table's (unit tests); these rounds
    // look for a race between the two signals in a real process.
    for (const int gap_ms : {0, 20, 50}) {
        SCOPED_TRACE("second interrupt after " + std::to_string(gap_ms) + " ms");
        fs::remove(log_path());
        const std::int64_t start = c.during_completion ? 0 : now_seconds() + 30;
        Environment env = environment();
        if (c.during_completion) env.emplace_back("QUORCAP_SIM_COMPLETION", "never");
        ChildProcess child(sibling_executable("quorcap"), run_args(start), env);
        ASSERT_TRUE(wait_for_call(log_path(), c.during_completion ? "stored" : "setStoreCallBack"));
        std::this_thread::sleep_for(milliseconds(50));
        if (!child.interrupt(c.kind)) GTEST_SKIP() << "this platform cannot deliver the interrupt to a child";
        std::this_thread::sleep_for(milliseconds(gap_ms));
        child.interrupt(c.kind);
        const auto result = child.wait();

        ASSERT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out, lines({run::messages::kOpening, run::messages::kOpened,
                                     std::string(run::messages::kWaitingForStart) + utc_stamp(start),
                                     run::messages::kCancelled}));
        const auto calls = steps(read_call_log(log_path()));
        ASSERT_FALSE(calls.empty());
        ASSERT_EQ(calls.back(), "c_deletedevice");
        if (c.during_completion) {
            EXPECT_TRUE(fs::exists(dir / "cap_ch0.sigmf-meta"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, DoubleInterrupt,
    ::testing::Values(DoubleInterruptCase{"ctrl_c_during_start_wait", ChildProcess::Interrupt::ctrl_c, false},
                      DoubleInterruptCase{"ctrl_c_during_completion_wait", ChildProcess::Interrupt::ctrl_c, true},
                      DoubleInterruptCase{"hangup_during_start_wait", ChildProcess::Interrupt::hangup, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The start second has gone by when the run gets to arm the card: stderr says
// so, stdout and the exit status stay those of a completed run.
TEST_F(RunIntegrity, LateStartIsReportedOnStandardError) {
    const std::int64_t start = now_seconds() - 300;
    const auto result = run_process(sibling_executable("quorcap"), run_args(start), environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, lines({run::messages::kOpening, run::messages::kOpened,
                                 std::string(run::messages::kWaitingForStart) + utc_stamp(start),
                                 run::messages::kFinished}));
    EXPECT_NE(result.err.find("quorcap: start time " + utc_stamp(start) + " had passed 30"), std::string::npos)
        << result.err;
    // One line per event: the late start says the arm is late too.
    EXPECT_EQ(result.err.find("quorcap: acquisition armed"), std::string::npos) << result.err;
}

TEST_F(RunIntegrity, StartOnTimeHasNoLateWarning) {
    const auto result = run_process(sibling_executable("quorcap"), run_args(now_seconds() + 2), environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("had passed"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("acquisition armed"), std::string::npos) << result.err;
}

#ifndef _WIN32
// An operator pressed Ctrl+S on the terminal that shows the status line: output
// there stops, and a blocking write would hold the run until Ctrl+Q. The card
// must still be armed before its start second and released on completion.
TEST_F(RunIntegrity, StoppedTerminalDelaysNeitherTheArmingNorTheRelease) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminal_name = ptsname(terminal);

    const std::int64_t start = now_seconds() + 3;
    std::vector<std::string> args{sibling_executable("quorcap")};
    for (const auto& arg : run_args(start)) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log_variable = "QUORCAP_SIM_LOG=" + log_path().string();
    std::vector<char*> envp{const_cast<char*>(log_variable.c_str()), const_cast<char*>("TZ=UTC0"), nullptr};
    const std::string out_path = (dir / "stdout").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Configured and waiting (the card library's own notice at the open is written by then).
    ASSERT_TRUE(wait_for_call(log_path(), "setStoreCallBack"));
    ASSERT_EQ(write(terminal, "\x13", 1), 1);  // Ctrl+S: the terminal stops showing output
    const bool released = wait_for_call(log_path(), "c_deletedevice", milliseconds(10'000));
    ASSERT_EQ(write(terminal, "\x11", 1), 1);  // Ctrl+Q
    std::thread drain([terminal] {
        char buffer[4096];
        while (read(terminal, buffer, sizeof buffer) > 0) {
        }
    });
    int status = 0;
    waitpid(pid, &status, 0);
    drain.join();  // the terminal's only other end closed with the child: read fails
    close(terminal);

    EXPECT_TRUE(released) << "the card was not released while the terminal was stopped";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& entry : read_call_log(log_path())) {
        if (entry.what == "apply_datas_c") {
            EXPECT_LT(entry.ms, start * 1000) << "armed late";
        }
    }
}

// Runs quorcap under `sh -c`, so that the shell can set up what an operator's
// command line would: closed descriptors, ignored signals.
ProcessResult run_under_shell(const std::string& shell_prefix, const std::vector<std::string>& args,
                              const Environment& env) {
    std::vector<std::string> argv{"-c", shell_prefix + " exec \"$0\" \"$@\"" , sibling_executable("quorcap")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process("/bin/sh", argv, env);
}

struct ClosedStreamCase {
    const char* name;
    const char* redirection;
};

class ClosedStream : public RunIntegrity, public ::testing::WithParamInterface<ClosedStreamCase> {};

// Channel 1's data file cannot be created (a folder stands in its way), so the
// simulated card writes an error while channel 0's data file is open: with
// stderr closed, that file would have taken number 2 and received the text.
// The wake-up pipe keeps above 2, so it cannot take the freed number instead.
TEST_P(ClosedStream, NothingLandsInARecording) {
    fs::create_directories(dir / "cap_ch1.sigmf-data");
    run_under_shell(std::string("exec ") + GetParam().redirection + ";", run_args(0, "2"), environment());
    EXPECT_EQ(fs::file_size(dir / "cap_ch0.sigmf-data"), 2'000'000u);
    const auto meta = read_sigmf_meta((dir / "cap_ch0.sigmf-meta").string());
    EXPECT_EQ(meta["global"].value("quorcap:complete", false), true) << meta.dump();
    const auto calls = steps(read_call_log(log_path()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "c_deletedevice");
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStream,
                         ::testing::Values(ClosedStreamCase{"stderr", "2>&-"}, ClosedStreamCase{"stdout", ">&-"},
                                           ClosedStreamCase{"all_three", "<&- >&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// quorcap started with every signal at its default and output into files, as a
// service manager starts it (a shell's `&` would ignore SIGINT and SIGQUIT).
pid_t spawn_quorcap(const std::vector<std::string>& run_arguments, const std::vector<std::string>& variables,
                    const fs::path& dir) {
    std::vector<std::string> args{sibling_executable("quorcap")};
    args.insert(args.end(), run_arguments.begin(), run_arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : -1;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct OutsideSignalCase {
    const char* name;
    int signal_number;
    bool interrupts;  // else ignored, and SIGTERM cancels the run afterwards
};

class OutsideSignal : public RunIntegrity, public ::testing::WithParamInterface<OutsideSignalCase> {};

// While the card stores, no signal from outside ends the process with the card
// open: each either cancels the run or is ignored (the README's table).
TEST_P(OutsideSignal, NeverEndsTheRunWithTheCardHeld) {
    const OutsideSignalCase& c = GetParam();
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_COMPLETION=never"}, dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    kill(pid, c.signal_number);
    if (!c.interrupts) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1) << file_text(dir / "stderr");
    EXPECT_TRUE(file_text(dir / "stdout").ends_with(line(run::messages::kCancelled)));
    const auto calls = steps(read_call_log(log_path()));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "c_deletedevice"), calls.end());
    EXPECT_TRUE(fs::exists(dir / "cap_ch0.sigmf-meta"));
}

INSTANTIATE_TEST_SUITE_P(Signals, OutsideSignal,
                         ::testing::Values(OutsideSignalCase{"quit", SIGQUIT, true},
                                           OutsideSignalCase{"power_failure", SIGPWR, true},
                                           OutsideSignalCase{"user1", SIGUSR1, false},
                                           OutsideSignalCase{"alarm", SIGALRM, false},
                                           OutsideSignalCase{"file_size", SIGXFSZ, false},
                                           OutsideSignalCase{"realtime", SIGRTMIN, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+Z while the card stores would stall the card library's threads: it is
// ignored and said once; Ctrl+C still cancels.
TEST_F(RunIntegrity, CtrlZWhileAcquiringIsIgnoredAndSaidOnce) {
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_COMPLETION=never"}, dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    const std::string note = "quorcap: Ctrl+Z ignored while the card is acquiring";
    kill(pid, SIGTSTP);
    // Until the note is out (or the run stopped, which the wait below shows).
    for (int waited = 0; waited < 10'000 && file_text(dir / "stderr").find(note) == std::string::npos; waited += 20) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    kill(pid, SIGTSTP);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGCONT);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "Ctrl+Z stopped the run while the card was storing";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = file_text(dir / "stderr");
    const auto first = err.find(note);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(note, first + 1), std::string::npos) << err;
    const auto calls = steps(read_call_log(log_path()));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "c_deletedevice"), calls.end());
}

// `ulimit -f`: a recording over the limit fails to grow; the run goes on and
// releases the card instead of dying of SIGXFSZ.
TEST_F(RunIntegrity, FileSizeLimitDoesNotKillTheRun) {
    const auto result = run_under_shell("ulimit -f 100;", run_args(0), environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto calls = steps(read_call_log(log_path()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "c_deletedevice");
}

// `ulimit -n 5`: the standard streams and the wake-up pipe take all five (or
// fewer are free still, with descriptors inherited from the test runner).
TEST_F(RunIntegrity, FewFileDescriptorsAreWarned) {
    const auto result = run_under_shell("ulimit -n 5;", run_args(0), environment());
    EXPECT_NE(result.err.find(" file descriptors are free under the limit of 5;"), std::string::npos)
        << result.err;
}

// nohup and `&` in a script start quorcap with SIGHUP or SIGINT ignored: a
// logout must not cancel the capture.
TEST_F(RunIntegrity, SignalsIgnoredAtStartDoNotCancel) {
    std::vector<std::string> argv{"-c", "trap '' HUP INT; \"$0\" \"$@\" & child=$!; sleep 0.5; kill -HUP $child; "
                                        "kill -INT $child; wait $child",
                                  sibling_executable("quorcap")};
    for (const auto& arg : run_args(now_seconds() + 2)) argv.push_back(arg);
    const auto result = run_process("/bin/sh", argv, environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(std::string(run::messages::kFinished)), std::string::npos) << result.out;
}
#endif

}  // namespace
}  // namespace quorcap::test
