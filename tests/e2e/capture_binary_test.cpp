// Runs the built quorcap against the simulated card library beside it and checks
// what an operator or a script sees: the exact bytes on standard output and the
// exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "sigmf_check.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using CaptureBinary = CaptureFixture;

// Starts a real scheduled run four whole seconds ahead and checks the exact standard output, the
// card library's call order, how early the card was armed and the two recordings. The whole run,
// its wait included, must finish within ten seconds.
TEST_F(CaptureBinary, ScheduledRunWaitsForItsStartAndCompletes) {
    // Truncated to whole seconds, so the start below lies between three and four seconds away. For
    // example, at 1000.7 s now_s is 1000 and the start is 1004, 3.3 s off.
    const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // Four seconds: under Wine on a loaded machine the process alone may take over two to start.
    const std::int64_t start = now_s + 4;
    // The steady clock times the run, so a change to the system clock during the wait cannot
    // distort `took`.
    const auto began = steady_clock::now();
    const auto result = quorcap(run_args(start, "2"));
    const auto took = duration_cast<milliseconds>(steady_clock::now() - began).count();

    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, lines({run::messages::kOpening, run::messages::kOpened,
                                 std::string(run::messages::kWaitingForStart) + utc_stamp(start),
                                 run::messages::kFinished}));
    // The start is at most four seconds away. Ten seconds leaves room for a slow process start,
    // yet a run that ignored its start time or never saw completion would go past it.
    EXPECT_LT(took, 10'000);
    // The status line is for terminals only. (Its carriage return is no sign:
    // on Windows every stderr line ends in one.)
    EXPECT_EQ(result.err.find("\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b"), std::string::npos) << result.err;  // 距开始

    // Each log entry carries a millisecond time as well as a name. `steps` keeps only the names,
    // while the timing checks below read `.ms` by index.
    const auto log = read_call_log(log_path());
    // One setFilePath per channel, two here. "stored" and the callback line are what the simulated
    // library logs. c_deletedevice comes last, after completion.
    EXPECT_EQ(steps(log), (std::vector<std::string>{"c_createdevice", "openDev_c", "control_ad_para_c",
                                                    "setStorePara", "setFilePath", "setFilePath",
                                                    "setStoreCallBack", "apply_datas_c", "stored",
                                                    "callback finished=1", "c_deletedevice"}));
    // Armed before the start second, and not long before it (the design window is 400 to 500 ms).
    const std::int64_t lead = start * 1000 - log.at(7).ms;
    // For information only: entry 9 is the completion callback and entry 10 the release, so the
    // second figure is how long the run took to act on completion.
    std::cout << "arm lead " << lead << " ms, completion noticed after " << log.at(10).ms - log.at(9).ms << " ms\n";
    EXPECT_GT(lead, 0);
    EXPECT_LT(lead, 1500);

    // Each channel gets its own data and meta file under the base name `cap_ch<n>`.
    for (const int channel : {0, 1}) {
        const std::string base = (dir / ("cap_ch" + std::to_string(channel))).string();
        // 2 000 000 bytes for the 1 000 000 samples the meta reports: two bytes a sample.
        EXPECT_EQ(fs::file_size(base + ".sigmf-data"), 2'000'000u);
        const auto meta = read_sigmf_meta(base + ".sigmf-meta");
        expect_valid_sigmf(meta);
        EXPECT_EQ(meta["global"]["core:sample_rate"], 4'000'000.0);
        EXPECT_EQ(meta["global"]["quorcap:samples_written"], 1'000'000);
    }
}

// A start of 0 and the text "now" must both be taken as the epoch. Each gives the same four lines
// with the 19700101000000 stamp, and no wait.
TEST_F(CaptureBinary, StartWithoutDigitsIsTheEpochAndDoesNotWait) {
    const auto result = quorcap(run_args(0, "1"));
    // The nine arguments are spelled out so the start can be text that no start time can be built
    // from. The channel count is 1, as in the first run.
    const auto again = quorcap({"now", "1", "2", "1", "1", "0", "1", "0", (dir / "cap").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(again.exit_code, 0) << again.err;
    const std::string expected = line(run::messages::kOpening) + line(run::messages::kOpened) +
                                 line(std::string(run::messages::kWaitingForStart) + "19700101000000") +
                                 line(run::messages::kFinished);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(again.out, expected);
}

// One injected card behaviour. The environment it sets, the third run argument, the exit status,
// the stdout messages in order and the card library calls in order.
struct FaultCase {
    const char* name;
    Environment env;
    std::string millions_a;
    int exit_code;
    std::vector<std::string_view> messages;
    std::vector<std::string> calls;
};

class FaultInjection : public CaptureBinary, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultInjection, RunTakesItsPath) {
    const FaultCase& c = GetParam();
    // Copied because the parameter is const. The call log is added so that every case can be
    // compared call by call.
    Environment env = c.env;
    env.emplace_back("QUORCAP_SIM_LOG", log_path().string());
    const auto result = quorcap(run_args(0, "1", c.millions_a), env);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    std::string expected;
    // Only the waiting message carries a stamp, and with a start of 0 it is always the epoch.
    for (const auto text : c.messages) {
        expected += line(text == run::messages::kWaitingForStart ? std::string(text) + "19700101000000"
                                                                  : std::string(text));
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(steps(read_call_log(log_path())), c.calls);
}

using namespace run::messages;
// The calls made before acquisition is started, in this order. There is one setFilePath because
// these runs use one channel.
const std::vector<std::string> kConfigure = {"c_createdevice", "openDev_c", "control_ad_para_c", "setStorePara",
                                             "setFilePath", "setStoreCallBack"};

// Appends the calls that follow configuration, so each case lists only what differs.
std::vector<std::string> configured_then(std::vector<std::string> rest) {
    std::vector<std::string> calls = kConfigure;
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
}

// A failed open ends after openDev_c with no release. A refusal, from the environment or from a
// zero rate, still releases the card. Every completing path ends in c_deletedevice.
INSTANTIATE_TEST_SUITE_P(
    Paths, FaultInjection,
    ::testing::Values(
        FaultCase{"open_fails", {{"QUORCAP_SIM_OPEN", "5"}}, "4", 1, {kOpening, kOpenFailed},
                  {"c_createdevice", "openDev_c"}},
        FaultCase{"parameters_refused",
                  {{"QUORCAP_SIM_REJECT", "1"}},
                  "4",
                  1,
                  {kOpening, kOpened, kParametersRejected},
                  {"c_createdevice", "openDev_c", "control_ad_para_c", "c_deletedevice"}},
        FaultCase{"rate_zero_refused",
                  {},
                  "0",
                  1,
                  {kOpening, kOpened, kParametersRejected},
                  {"c_createdevice", "openDev_c", "control_ad_para_c", "c_deletedevice"}},
        FaultCase{"completion_inline",
                  {{"QUORCAP_SIM_COMPLETION", "inline"}},
                  "4",
                  0,
                  {kOpening, kOpened, kWaitingForStart, kFinished},
                  configured_then({"apply_datas_c", "stored", "callback finished=1", "c_deletedevice"})},
        // A completion reported before acquisition starts must not end the run early.
        FaultCase{"completion_early",
                  {{"QUORCAP_SIM_COMPLETION", "early"}},
                  "4",
                  0,
                  {kOpening, kOpened, kWaitingForStart, kFinished},
                  configured_then({"callback finished=1", "apply_datas_c", "stored", "callback finished=1",
                                   "c_deletedevice"})},
        FaultCase{"unpaced",
                  {{"QUORCAP_SIM_PACE", "off"}},
                  "4",
                  0,
                  {kOpening, kOpened, kWaitingForStart, kFinished},
                  configured_then({"apply_datas_c", "stored", "callback finished=1", "c_deletedevice"})}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Callbacks that report progress, finished=0, must not end the run. The stored entry, the finished
// callback and the release must come last, in that order.
TEST_F(CaptureBinary, ProgressNotificationsDoNotEndTheRun) {
    const auto result = quorcap(run_args(0, "1"), {{"QUORCAP_SIM_COMPLETION", "progress"},
                                                   {"QUORCAP_SIM_LOG", log_path().string()}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto calls = steps(read_call_log(log_path()));
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[calls.size() - 3], "stored");
    EXPECT_EQ(calls[calls.size() - 2], "callback finished=1");
    EXPECT_EQ(calls.back(), "c_deletedevice");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "callback finished=0"), 5);  // one per 50 ms block of the 250 ms
}

// An interrupt kind and the wait it lands in: the start wait or the wait for completion.
struct InterruptCase {
    const char* name;
    ChildProcess::Interrupt kind;
    bool during_completion;  // else during the start wait
};

class Interrupted : public CaptureBinary, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupted, ReleasesTheCardAndExitsOne) {
    const InterruptCase& c = GetParam();
    const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // When completion is the target, start 0 skips the start wait. Otherwise the start is 30 s
    // off, so only the interrupt can end the wait in time.
    const std::int64_t start = c.during_completion ? 0 : now_s + 30;
    Environment env{{"TZ", "UTC0"}, {"QUORCAP_SIM_LOG", log_path().string()}};
    // The simulated card never reports completion, so the run can end only by the interrupt.
    if (c.during_completion) env.emplace_back("QUORCAP_SIM_COMPLETION", "never");
    ChildProcess child(sibling_executable("quorcap"), run_args(start, "1"), env);
    // The call that marks which wait the process has entered: storing has begun, or the callback
    // is set and the start wait follows.
    ASSERT_TRUE(wait_for_call(log_path(), c.during_completion ? "stored" : "setStoreCallBack"));
    std::this_thread::sleep_for(milliseconds(150));  // well inside the wait
    // `took` is measured from the interrupt, not from the process start.
    const auto sent = steady_clock::now();
    const bool delivered = child.interrupt(c.kind);
#ifdef _WIN32
    // On Windows the stop event must always be deliverable. Skipping it there would hide a run
    // that never created it.
    ASSERT_TRUE(delivered || c.kind != ChildProcess::Interrupt::stop_event) << "the run has no stop event to set";
#endif
    if (!delivered) GTEST_SKIP() << "this platform cannot deliver the interrupt to a child";
    const auto result = child.wait();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - sent).count();

    // Every interrupt is reported on stdout as cancelled and ends with exit status 1.
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, lines({run::messages::kOpening, run::messages::kOpened,
                                 std::string(run::messages::kWaitingForStart) + utc_stamp(start),
                                 run::messages::kCancelled}));
    // The start is 30 s away: far under that means the interrupt ended the wait.
    EXPECT_LT(took, 10'000);
    const auto calls = steps(read_call_log(log_path()));
    // Acquisition was started only in the completion wait. In either wait the card must still be
    // released last.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "apply_datas_c"), c.during_completion ? 1 : 0);
    EXPECT_EQ(calls.back(), "c_deletedevice");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(InterruptCase{"ctrl_c_during_start_wait", ChildProcess::Interrupt::ctrl_c, false},
                      InterruptCase{"terminate_during_start_wait", ChildProcess::Interrupt::terminate, false},
                      InterruptCase{"ctrl_c_during_completion_wait", ChildProcess::Interrupt::ctrl_c, true},
                      InterruptCase{"terminate_during_completion_wait", ChildProcess::Interrupt::terminate, true}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

#ifdef _WIN32
// A run without a console (a scheduled task's) stopped through its named event,
// as stop-quorcap.ps1 does it.
INSTANTIATE_TEST_SUITE_P(
    StopEvent, Interrupted,
    ::testing::Values(InterruptCase{"during_start_wait", ChildProcess::Interrupt::stop_event, false},
                      InterruptCase{"during_completion_wait", ChildProcess::Interrupt::stop_event, true}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// Under a terminal the operator sees the countdown on standard error and the
// messages in the terminal's character set; `script` provides the terminal.
struct TerminalCase {
    const char* name;
    const char* locale;      // LC_ALL
    const char* countdown;   // 距开始 00:00:0 as the terminal must receive it
    const char* finished;    // 采集完成
    const char* foreign;     // 采集 in the character set the terminal does not use
};

class OnTerminal : public CaptureBinary, public ::testing::WithParamInterface<TerminalCase> {};

// `script` gives quorcap a terminal, and its output, stdout and stderr together, is what that
// terminal received.
TEST_P(OnTerminal, ShowsCountdownAndMessagesInItsCharacterSet) {
    const TerminalCase& c = GetParam();
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "needs script(1) from util-linux";
    Environment env{{"TZ", "UTC0"}, {"LC_ALL", c.locale}};
    // glibc reads the locale built here through LOCPATH, so the test does not rely on the system's
    // installed locales.
    if (std::string(c.locale) == "zh_CN.GBK") {
        // A locale made for this test alone: the machine need not have it installed.
        const fs::path locales = dir / "locales";
        fs::create_directories(locales);
        run_process("/usr/bin/localedef", {"-i", "zh_CN", "-f", "GBK", (locales / c.locale).string()});
        if (!fs::exists(locales / c.locale / "LC_CTYPE")) GTEST_SKIP() << "localedef cannot make zh_CN.GBK";
        env.emplace_back("LOCPATH", locales.string());
    }
    const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::string command = sibling_executable("quorcap");
    // Each argument is wrapped in single quotes for the shell that `script` runs the command
    // through. The start is three seconds off, so a countdown is shown.
    for (const auto& arg : run_args(now_s + 3, "1")) command += " '" + arg + "'";
    // -q drops script's own messages, -e returns quorcap's exit status, -f flushes as output
    // comes, and the typescript file is discarded to /dev/null.
    const auto result = run_process("/usr/bin/script", {"-qefc", command, "/dev/null"}, env);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    // The countdown and the finished message must arrive in the locale's character set, and never
    // in the other one.
    EXPECT_NE(result.out.find(c.countdown), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.finished), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(c.foreign), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, OnTerminal,
    ::testing::Values(
        // The C locale names no character set: UTF-8, what terminals use today.
        TerminalCase{"c_locale_utf8", "C", "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 00:00:0",
                     "\xe9\x87\x87\xe9\x9b\x86\xe5\xae\x8c\xe6\x88\x90", "\xb2\xc9\xbc\xaf"},
        TerminalCase{"utf8", "C.UTF-8", "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 00:00:0",
                     "\xe9\x87\x87\xe9\x9b\x86\xe5\xae\x8c\xe6\x88\x90", "\xb2\xc9\xbc\xaf"},
        TerminalCase{"gbk", "zh_CN.GBK", "\xbe\xe0\xbf\xaa\xca\xbc 00:00:0", "\xb2\xc9\xbc\xaf\xcd\xea\xb3\xc9",
                     "\xe9\x87\x87\xe9\x9b\x86"}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// A script's logger that dies leaves quorcap writing into a pipe nobody reads:
// the capture must still complete and release the card.
TEST_F(CaptureBinary, ClosedOutputPipeDoesNotEndTheRun) {
    // The pipeline's status is that of `true`, so quorcap's own exit status is written to this
    // file.
    const fs::path status = dir / "status";
    // `true` has exited long before quorcap writes its first message.
    const std::string script = "(sleep 0.5; \"$0\" \"$@\"; echo $? >'" + status.string() + "') | true";
    // With `sh -c`, the word after the script becomes `$0`, quorcap's path, and the run arguments
    // become `"$@"`.
    std::vector<std::string> args{"-c", script, sibling_executable("quorcap")};
    for (const auto& arg : run_args(0, "2")) args.push_back(arg);
    const auto result = run_process("/bin/sh", args, {{"QUORCAP_SIM_LOG", log_path().string()}});
    // This only shows the shell ran; quorcap's result is in the status file.
    ASSERT_EQ(result.exit_code, 0) << result.err;

    std::ifstream status_file(status);
    std::string exit_status;
    std::getline(status_file, exit_status);
    // 141 is 128 plus SIGPIPE's number 13.
    EXPECT_EQ(exit_status, "0") << "141 is death by SIGPIPE";
    const auto calls = steps(read_call_log(log_path()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "c_deletedevice");
    // Writing into the closed pipe must not cut the capture short: the channel's full 2 000 000
    // bytes are stored.
    EXPECT_EQ(fs::file_size(dir / "cap_ch1.sigmf-data"), 2'000'000u);
}
#endif

}  // namespace
}  // namespace quorcap::test
