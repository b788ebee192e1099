// The tests' waits for a child: bounded, and a child still running at the
// limit fails the test with what it was doing, then is killed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "child_wait_posix.h"
#include "temp_dir.h"

namespace quorcap::test {
namespace {

using namespace std::chrono;

// The failures `wait` reports, instead of failing this test.
template <typename Wait>
std::vector<std::string> failures_of(Wait&& wait) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        wait();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

// Running, a zombie or gone: whether the process still runs.
bool still_runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

// A test process started under nohup, or by a runner that left signals
// blocked, still starts its children with every signal at its default and
// none blocked, as ctest does.
TEST(ChildProcessSignals, StartAtTheirDefaultsWhateverThisProcessInherited) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction hangup_before {};
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &hangup_before), 0);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t mask_before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &mask_before), 0);
    const ProcessResult result = run_process("/bin/grep", {"-E", "^Sig(Ign|Blk):", "/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGHUP, &hangup_before, nullptr);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto mask_of = [&](const std::string& field) {
        const auto at = result.out.find(field);
        return at == std::string::npos ? ~std::uint64_t{0} : std::stoull(result.out.substr(at + field.size()), nullptr, 16);
    };
    const std::uint64_t hangup_bit = std::uint64_t{1} << (SIGHUP - 1);
    const std::uint64_t interrupt_bit = std::uint64_t{1} << (SIGINT - 1);
    EXPECT_EQ(mask_of("SigIgn:") & hangup_bit, 0u) << result.out;
    EXPECT_EQ(mask_of("SigBlk:") & interrupt_bit, 0u) << result.out;
}

TEST(ChildWait, AChildThatEndsInTimeIsNoFailure) {
    ProcessResult result;
    const auto failures =
        failures_of([&] { result = run_process("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}); });
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    EXPECT_FALSE(result.timed_out);
}

// A shell waiting on a child of its own that holds the output open: the report
// names both, their states and signals, shows the card's call log and what was
// written; both are killed within moments of the limit.
TEST(ChildWait, AStuckChildIsDescribedAndKilledAtTheLimit) {
    TempDir temp("child-wait-test");
    const std::string log = (temp.path() / "calls.log").string();
    std::ofstream(log) << "100 c_createdevice\n120 apply_datas_c\n";
    ChildProcess child("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, {{"QUORCAP_SIM_LOG", log}});
    ProcessResult result;
    const auto began = steady_clock::now();
    const auto failures = failures_of([&] { result = child.wait(milliseconds(300)); });
    EXPECT_LT(steady_clock::now() - began, seconds(5));

    ASSERT_EQ(failures.size(), 1u);
    const std::string& report = failures.front();
    EXPECT_NE(report.find("kept its standard output or error open for 300 ms; killed"), std::string::npos) << report;
    EXPECT_NE(report.find("\"sh\": S (sleeping)"), std::string::npos) << report;
    EXPECT_NE(report.find("\"sleep\": S (sleeping)"), std::string::npos) << report;
    EXPECT_NE(report.find("SigBlk "), std::string::npos) << report;
    EXPECT_NE(report.find("SigCgt "), std::string::npos) << report;
    EXPECT_NE(report.find("120 apply_datas_c"), std::string::npos) << report;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, 128 + SIGKILL);
    const pid_t sleeper = std::stoi(result.out);
    for (int waited = 0; waited < 5000 && still_runs(sleeper); waited += 10) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(still_runs(sleeper)) << "the shell's child was left running";
}

// A signal the child blocks stays pending: the report shows it, sent to the
// thread (SigPnd) or to the process (ShdPnd).
TEST(ChildWait, PendingAndBlockedSignalsAreShown) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigaddset(&blocked, SIGUSR2);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        raise(SIGUSR1);
        kill(getpid(), SIGUSR2);
        for (;;) pause();
    }
    int status = 0;
    bool timed_out = false;
    const auto failures = failures_of([&] { status = wait_for_child(pid, milliseconds(300), 0, {}, {}, &timed_out); });
    ASSERT_EQ(failures.size(), 1u);
    const std::string& report = failures.front();
    EXPECT_NE(report.find("still running after 0.3 s; killed"), std::string::npos) << report;
    EXPECT_NE(report.find("ShdPnd 0000000000000800 {USR2}"), std::string::npos) << report;
    EXPECT_NE(report.find("SigPnd 0000000000000200 {USR1}"), std::string::npos) << report;
    EXPECT_NE(report.find("SigBlk 0000000000000a00 {USR1 USR2}"), std::string::npos) << report;
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A child stopped (Ctrl+Z) is seen by a wait that asks for stops.
TEST(ChildWait, AStopIsSeenWhenAskedFor) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    const int stopped = wait_for_child(pid, seconds(10), WUNTRACED);
    EXPECT_TRUE(WIFSTOPPED(stopped)) << stopped;
    kill(pid, SIGCONT);
    const int ended = wait_for_child(pid, seconds(10));
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
}

struct MaskCase {
    std::uint64_t mask;
    std::string names;
};

class SignalNames : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SignalNames, AreThoseOfTheMask) { EXPECT_EQ(signal_names(GetParam().mask), GetParam().names); }

INSTANTIATE_TEST_SUITE_P(Masks, SignalNames,
                         ::testing::Values(MaskCase{0, ""}, MaskCase{0x4002, "INT TERM"},
                                           MaskCase{std::uint64_t{1} << (SIGRTMIN - 1), "RTMIN"},
                                           MaskCase{std::uint64_t{1} << 63, "64"}));

}  // namespace
}  // namespace quorcap::test
