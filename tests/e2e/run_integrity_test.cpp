// What an unattended run must never do, tried on the built program with the
// simulated card: end with the card open, record into the wrong file, or report
// a late start as an ordinary one. The cases only POSIX can stage (terminals,
// shell jobs, outside signals, closed or full streams) are in
// run_integrity_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "sanitizers.h"
#include "sigmf_check.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using RunIntegrity = CaptureFixture;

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
    const auto result = run_process(sibling_executable("quorcap"), run_args(now_seconds() + 4), environment());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("had passed"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("acquisition armed"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace quorcap::test
