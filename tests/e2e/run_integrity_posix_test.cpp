// What an unattended run must never do, in what only POSIX can stage with the
// simulated card: a stopped or closed terminal, shell jobs, signals from
// outside, closed or full streams, resource limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "child_process.h"
#include "child_wait_posix.h"
#include "platform/interrupts.h"
#include "run/messages.h"
#include "run_output.h"
#include "sanitizers.h"
#include "sigmf_check.h"
#include "spawn_posix.h"
#include "json_text.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using RunIntegrity = CaptureFixture;

// A pseudo-terminal, as an operator's terminal window would be.
struct PseudoTerminal {
    PseudoTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) name = ptsname(master);
    }
    ~PseudoTerminal() {
        if (master >= 0) close(master);
    }
    // Everything shown until the program's end of it is closed.
    std::string read_all() const {
        std::string shown;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
        return shown;
    }
    int master = -1;
    std::string name;
};

// Starts quorcap with standard output and error opened on the given paths.
pid_t spawn_quorcap(const std::vector<std::string>& run_args, const std::vector<std::string>& environment,
                    const std::string& out_path, const std::string& err_path) {
    std::vector<std::string> args{sibling_executable("quorcap")};
    args.insert(args.end(), run_args.begin(), run_args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_RDWR | O_CREAT | O_NOCTTY, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_RDWR | O_CREAT | O_NOCTTY, 0644);
    const FreshSignals signals;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The texts in `shown`, each after the one before it.
bool shown_in_order(const std::string& shown, std::initializer_list<std::string_view> texts) {
    std::size_t at = 0;
    for (const auto text : texts) {
        at = shown.find(text, at);
        if (at == std::string::npos) return false;
        at += text.size();
    }
    return true;
}

struct StoppedTerminalCase {
    const char* name;
    bool stdout_on_terminal;  // else a file
    bool stderr_on_terminal;
    bool card_falls_behind;  // the simulated card's storing says it fell behind real time
};

class StoppedTerminal : public RunIntegrity, public ::testing::WithParamInterface<StoppedTerminalCase> {};

// An operator pressed Ctrl+S on the terminal that shows the run: output there
// stops, and a blocking write would hold the run until Ctrl+Q. The card must
// still be armed before its start second and released on completion, and every
// message shown, in order, once the terminal goes on.
TEST_P(StoppedTerminal, DelaysNeitherTheArmingNorTheRelease) {
    const StoppedTerminalCase& c = GetParam();
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    const int program_end = open(terminal.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(program_end, 0);
    // The card library's notice at the open goes to standard error with a write
    // of its own, which only it could keep from blocking: on a terminal, Ctrl+S
    // comes after it. Otherwise before the first message.
    if (!c.stderr_on_terminal) {
        ASSERT_EQ(write(terminal.master, "\x13", 1), 1);
    }
    const std::int64_t start = now_seconds() + 3;
    const std::string out_path = c.stdout_on_terminal ? terminal.name : (dir / "stdout").string();
    const std::string err_path = c.stderr_on_terminal ? terminal.name : (dir / "stderr").string();
    std::vector<std::string> environment{"QUORCAP_SIM_LOG=" + log_path().string(), "TZ=UTC0"};
    if (c.card_falls_behind) environment.emplace_back("QUORCAP_SIM_STALL_MS=300");
    const pid_t pid = spawn_quorcap(run_args(start), environment, out_path, err_path);
    close(program_end);
    ASSERT_GT(pid, 0);
    std::string shown;
    if (c.stderr_on_terminal) {
        char buffer[256];
        ssize_t n = 0;
        while (shown.find("(simulated)") == std::string::npos && (n = read(terminal.master, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(write(terminal.master, "\x13", 1), 1);
    }

    const bool released = wait_for_call(log_path(), "c_deletedevice", milliseconds(10'000));
    ASSERT_EQ(write(terminal.master, "\x11", 1), 1);  // Ctrl+Q
    std::thread drain([&] { shown += terminal.read_all(); });  // until the child's end closes
    const int status = wait_for_child(pid, kChildWaitLimit, 0, log_path().string());
    drain.join();

    EXPECT_TRUE(released) << "the card was not released while the terminal was stopped";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& entry : read_call_log(log_path())) {
        if (entry.what == "apply_datas_c") {
            EXPECT_LT(entry.ms, start * 1000) << "armed late";
        }
    }
    if (c.stdout_on_terminal) {
        // Shown in the terminal's character set (UTF-8 without a locale).
        EXPECT_TRUE(shown_in_order(shown, {"开始打开采集板块", "采集板块打开成功", "等待开始时间：" + utc_stamp(start),
                                           "采集完成，退出"}))
            << shown;
    }
    if (c.card_falls_behind) {
        // It fell behind, so it had its line to say while the terminal was
        // stopped; the line may go with the process if that ends first.
        const auto meta = read_sigmf_meta((dir / "cap_ch0.sigmf-meta").string());
        EXPECT_GT(meta["global"].value("quorcap:max_lag_ms", 0.0), 100.0) << meta;
    }
}

INSTANTIATE_TEST_SUITE_P(Output, StoppedTerminal,
                         ::testing::Values(StoppedTerminalCase{"stderr", false, true, false},
                                           StoppedTerminalCase{"stdout", true, false, false},
                                           StoppedTerminalCase{"stdout_and_stderr", true, true, false},
                                           StoppedTerminalCase{"stderr_card_behind", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log tail on redirected output sees each message as it is written, not at the
// end of the run: the start message is there while the run still waits.
TEST_F(RunIntegrity, RedirectedMessagesArriveWhileTheRunGoesOn) {
    const std::int64_t start = now_seconds() + 3;
    const fs::path out_path = dir / "stdout";
    const pid_t pid = spawn_quorcap(run_args(start), {"QUORCAP_SIM_LOG=" + log_path().string(), "TZ=UTC0"},
                                    out_path.string(), "/dev/null");
    ASSERT_GT(pid, 0);
    const std::string expected = lines({run::messages::kOpening, run::messages::kOpened,
                                        std::string(run::messages::kWaitingForStart) + utc_stamp(start)});
    bool running = true;
    std::string seen;
    int status = 0;
    const auto give_up = steady_clock::now() + kChildWaitLimit;
    while (running && seen != expected && steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(20));
        running = waitpid(pid, &status, WNOHANG) == 0;
        std::ifstream in(out_path, std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_TRUE(running) << "the start message was not written before the run ended";
    EXPECT_EQ(seen, expected);
    if (running) status = wait_for_child(pid, kChildWaitLimit, 0, log_path().string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each warning is written once, not again with every warning after it.
TEST_F(RunIntegrity, RedirectedWarningsAreWrittenOnceEach) {
    const auto result = run_process(sibling_executable("quorcap"), run_args(0), environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> warnings;
    std::istringstream err(result.err);
    for (std::string text; std::getline(err, text);) {
        if (text.rfind("quorcap: ", 0) == 0) warnings.push_back(text);
    }
    ASSERT_FALSE(warnings.empty()) << "a start of 0 is always late";
    std::vector<std::string> distinct = warnings;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(warnings.size(), distinct.size()) << result.err;
}

// On a terminal, a warning during the run takes a line of its own: the status
// line is erased first, drawn again after it, and erased before the last message.
TEST_F(RunIntegrity, TerminalWarningLeavesTheStatusLineWorking) {
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    // 4 MS/s, 10 M samples: two and a half seconds of storing, so that the
    // acquiring line is drawn after the late-start warning.
    std::vector<std::string> args = run_args(now_seconds() - 300);
    args[4] = "10";
    const pid_t pid = spawn_quorcap(args, {"QUORCAP_SIM_LOG=" + log_path().string(), "TZ=UTC0"},
                                    (dir / "stdout").string(), terminal.name);
    ASSERT_GT(pid, 0);
    std::string shown;
    std::thread drain([&] { shown = terminal.read_all(); });
    const int status = wait_for_child(pid, kChildWaitLimit, 0, log_path().string());
    drain.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(shown_in_order(shown, {"quorcap: start time", "\n", "\r采集中 00:00:01"})) << shown;
    const std::size_t last_frame = shown.rfind("\r采集中");
    ASSERT_NE(last_frame, std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[K", last_frame + 1), std::string::npos) << "the status line was left drawn:\n" << shown;
}

struct JobCase {
    const char* name;
    const char* separator;  // after the command in the shell: "&" a background job, ";" in the foreground
    bool status_line_drawn;
};

class ShellJob : public RunIntegrity, public ::testing::WithParamInterface<JobCase> {};

// Started with `&` in an interactive shell, the status line would be drawn over
// the command the operator is typing: it is drawn only in the foreground. The
// shell is a session leader with the terminal as its own, and job control on.
TEST_P(ShellJob, StatusLineOnlyInTheForeground) {
    if (access("/usr/bin/setsid", X_OK) != 0) GTEST_SKIP() << "no setsid(1) to start a session";
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.name.empty());
    const int held = open(terminal.name.c_str(), O_RDWR | O_NOCTTY);  // no end of file while the shell starts
    ASSERT_GE(held, 0);
    std::string command = "exec <>'" + terminal.name + "' >&0 2>&0; set -m; \"$0\"";
    for (const auto& arg : run_args(now_seconds() + 3)) command += " '" + arg + "'";
    command += std::string(" ") + GetParam().separator + " wait $!";
    std::atomic<bool> ended = false;
    std::thread shell([&] {
        run_process("/usr/bin/setsid", {"/bin/sh", "-c", command, sibling_executable("quorcap")}, environment());
        ended = true;
    });
    std::string shown;
    for (;;) {
        pollfd ready{terminal.master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(terminal.master, buffer, sizeof buffer);
            if (n <= 0) break;
            shown.append(buffer, static_cast<std::size_t>(n));
        } else if (ended) {
            break;
        }
    }
    shell.join();
    close(held);
    EXPECT_TRUE(shown_in_order(shown, {"等待开始时间：", "采集完成，退出"})) << shown;
    EXPECT_EQ(shown.find("\r距开始") != std::string::npos, GetParam().status_line_drawn) << shown;
}

INSTANTIATE_TEST_SUITE_P(Output, ShellJob,
                         ::testing::Values(JobCase{"background", "&", false}, JobCase{"foreground", ";", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(meta["global"].value("quorcap:complete", false), true) << json_text(meta);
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
// `blocked`: the signals the parent has blocked, a mask that survives exec.
pid_t spawn_quorcap(const std::vector<std::string>& run_arguments, const std::vector<std::string>& variables,
                    const fs::path& dir, std::initializer_list<int> blocked = {}) {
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
    const FreshSignals signals(blocked);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, signals.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A parent's blocked mask survives exec: quorcap unblocks what it handles,
// so SIGTERM still cancels the run and a write over the file-size limit is seen.
TEST_F(RunIntegrity, InheritedBlockedSignalsStillCancel) {
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_COMPLETION=never"},
                                    dir, {SIGINT, SIGTERM, SIGXFSZ, SIGHUP});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    kill(pid, SIGTERM);
    const int status = wait_for_child(pid, seconds(15), 0, log_path().string());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << file_text(dir / "stderr");
    EXPECT_TRUE(file_text(dir / "stdout").ends_with(line(run::messages::kCancelled)));
}

// An arming call that never returns: the second Ctrl+C after the hint ends the
// process, which leaves a record of its own, not "running" or an earlier run's.
TEST_F(RunIntegrity, ForceQuitWritesItsOwnRecord) {
    const fs::path record = dir / "run.json";
    {
        std::ofstream(record, std::ios::binary) << "{\n  \"record_version\": 1,\n  \"outcome\": \"completed\"\n}\n";
    }
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_APPLY_DELAY_MS=60000", "QUORCAP_RECORD=" + record.string()},
                                    dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(milliseconds(5300));
    kill(pid, SIGINT);
    const int status = wait_for_child(pid, seconds(15), 0, log_path().string());
    ASSERT_TRUE(WIFSIGNALED(status)) << file_text(dir / "stderr");
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    const std::string written = file_text(record);
    EXPECT_NE(written.find("\"outcome\": \"force_quit\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"exit_status\": 130,"), std::string::npos) << written;
    EXPECT_NE(written.find("\"card_released\": false"), std::string::npos) << written;
}

// The force quit's record holds every line said before it, and a file that is
// not a run record, put at the path while the arming call hangs, is left.
struct ForceQuitCase {
    const char* name;
    bool plant_other_json;
};

class ForceQuitRecord : public RunIntegrity, public ::testing::WithParamInterface<ForceQuitCase> {};

TEST_P(ForceQuitRecord, HoldsTheLinesSaidAndReplacesOnlyARecord) {
    const fs::path record = dir / "run.json";
    const std::string other = "{\"inventory\": [1, 2, 3]}\n";
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_APPLY_DELAY_MS=60000", "QUORCAP_RECORD=" + record.string()},
                                    dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    if (GetParam().plant_other_json) std::ofstream(record, std::ios::binary) << other;
    kill(pid, SIGINT);
    std::this_thread::sleep_for(milliseconds(5300));
    kill(pid, SIGINT);
    const int status = wait_for_child(pid, seconds(15), 0, log_path().string());
    ASSERT_TRUE(WIFSIGNALED(status)) << file_text(dir / "stderr");
    if (GetParam().plant_other_json) {
        EXPECT_EQ(file_text(record), other);
        return;
    }
    const auto json = parse_json(file_text(record));
    EXPECT_EQ(json["outcome"], "force_quit");
    std::vector<std::string> said;
    std::istringstream err(file_text(dir / "stderr"));
    for (std::string text; std::getline(err, text);) {
        if (text.starts_with("quorcap: ")) said.push_back(text.substr(9));
    }
    EXPECT_EQ(json["warnings"], nlohmann::json(said));
    EXPECT_NE(std::find(said.begin(), said.end(), std::string(platform::force_quit_hint()).substr(9)), said.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceQuitRecord,
                         ::testing::Values(ForceQuitCase{"own_record", false}, ForceQuitCase{"other_json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second run of the same capture, refused by the card lock, leaves the first
// run's "running" record as it is and says so.
TEST_F(RunIntegrity, RefusedRunLeavesALiveRunsRecord) {
    const fs::path record = dir / "run.json";
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_APPLY_DELAY_MS=60000", "QUORCAP_RECORD=" + record.string()},
                                    dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    const std::string running = file_text(record);
    const auto second = quorcap(run_args(0), {{"QUORCAP_RECORD", record.string()},
                                              {"QUORCAP_SIM_LOG", (dir / "second.log").string()}});
    kill(pid, SIGKILL);
    wait_for_child(pid, seconds(15), 0, log_path().string());
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_EQ(file_text(record), running);
    EXPECT_NE(second.err.find("is the running record of another run still going (process " + std::to_string(pid) +
                              "); left as it is"),
              std::string::npos)
        << second.err;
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
    // The release takes milliseconds: a run still there after this lost the signal.
    const int status = wait_for_child(pid, seconds(15), 0, log_path().string());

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
    const fs::path record = dir / "run.json";
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string(),
                                                  "QUORCAP_SIM_COMPLETION=never", "QUORCAP_RECORD=" + record.string()},
                                    dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_call(log_path(), "apply_datas_c"));
    const std::string note = "quorcap: Ctrl+Z ignored while the card is held";
    kill(pid, SIGTSTP);
    // Until the note is out (or the run stopped, which the wait below shows).
    for (int waited = 0; waited < 10'000 && file_text(dir / "stderr").find(note) == std::string::npos; waited += 20) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    kill(pid, SIGTSTP);
    kill(pid, SIGINT);
    int status = wait_for_child(pid, kChildWaitLimit, WUNTRACED, log_path().string());
    if (WIFSTOPPED(status)) {
        kill(pid, SIGCONT);
        status = wait_for_child(pid, kChildWaitLimit, 0, log_path().string());
        ADD_FAILURE() << "Ctrl+Z stopped the run while the card was storing";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = file_text(dir / "stderr");
    const auto first = err.find(note);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(note, first + 1), std::string::npos) << err;
    const auto calls = steps(read_call_log(log_path()));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "c_deletedevice"), calls.end());
    // Said from the watch thread, recorded as it is printed: each record
    // warning is a stderr line without "quorcap: " and its line end.
    std::vector<std::string> said;
    std::istringstream lines(err);
    for (std::string text; std::getline(lines, text);) {
        const auto at = text.find("quorcap: ");
        if (at != std::string::npos) said.push_back(text.substr(at + 9));
    }
    const auto json = parse_json(file_text(record));
    EXPECT_EQ(json["warnings"], nlohmann::json(said)) << err;
}

// Standard output a pipe filled to capacity that nobody reads: the run still
// releases the card, ends within the bound for its output with its own status,
// and its warnings reach standard error meanwhile. A further interrupt after the
// release ends even that wait.
struct FullPipeCase {
    const char* name;
    bool interrupt_after_release;
};

class FullPipe : public RunIntegrity, public ::testing::WithParamInterface<FullPipeCase> {};

TEST_P(FullPipe, OnStandardOutputDoesNotKeepAFinishedRun) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(ends[1], block, sizeof block) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    const pid_t pid = spawn_quorcap(run_args(0), {"TZ=UTC0", "QUORCAP_SIM_LOG=" + log_path().string()},
                                    "/proc/self/fd/" + std::to_string(ends[1]), (dir / "stderr").string());
    close(ends[1]);
    ASSERT_GT(pid, 0);
    const bool released = wait_for_call(log_path(), "c_deletedevice", milliseconds(30'000));
    const auto released_at = steady_clock::now();
    if (GetParam().interrupt_after_release) kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    // A guard against a hang, far above the 2 s bound.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && steady_clock::now() - released_at < seconds(20)) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    const auto took = duration_cast<milliseconds>(steady_clock::now() - released_at);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(ends[0]);
    EXPECT_TRUE(released);
    ASSERT_EQ(ended, pid) << "the run did not end with standard output blocked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (GetParam().interrupt_after_release) {
        // What was still waiting may be dropped then.
        EXPECT_LT(took, milliseconds(1500)) << "the interrupt did not end the wait";
    } else {
        EXPECT_NE(file_text(dir / "stderr").find("quorcap: start time"), std::string::npos)
            << "standard error waited behind standard output";
    }
}

INSTANTIATE_TEST_SUITE_P(Output, FullPipe,
                         ::testing::Values(FullPipeCase{"waited_out", false}, FullPipeCase{"interrupted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// `ulimit -n 5`: the standard streams and the wake-up pipe take all five.
// Descriptors 3 and 4 inherited from whatever started the tests are closed
// first: with both taken, the dynamic loader itself could not open a library.
TEST_F(RunIntegrity, FewFileDescriptorsAreWarned) {
    if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    const auto result = run_under_shell("exec 3>&- 4>&-; ulimit -n 5;", run_args(0), environment());
    EXPECT_NE(result.err.find(" file descriptors are free under the limit of 5;"), std::string::npos)
        << result.err;
}

// At the same limit the end still replaces the run's own record: a descriptor
// is kept for it.
TEST_F(RunIntegrity, FewFileDescriptorsStillEndTheRecord) {
    if (kBuiltWithSanitizer) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    const fs::path record = dir / "run.json";
    const auto result = run_under_shell("exec 3>&- 4>&-; ulimit -n 5;", run_args(0),
                                        environment({{"QUORCAP_RECORD", record.string()}}));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(parse_json(file_text(record))["outcome"], "completed") << result.err;
    EXPECT_EQ(result.err.find("run record"), std::string::npos) << result.err;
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

}  // namespace
}  // namespace quorcap::test
