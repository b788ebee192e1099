// The card library's own failures, as the built quorcap says them against the
// simulated card: one `quorcap: card library: ` line each on standard error,
// while stdout and the exit status keep the meaning of the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The lines of standard error that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& err, const std::string& prefix) {
    // Splits on '\n' and drops a trailing '\r', as Windows ends its lines. A final fragment
    // without a newline is still checked. Empty input gives no lines.
    std::vector<std::string> found;
    std::size_t begin = 0;
    while (begin < err.size()) {
        std::size_t end = err.find('\n', begin);
        if (end == std::string::npos) end = err.size();
        std::string text = err.substr(begin, end - begin);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // `rfind` from position 0 matches only at the start, so this is a prefix test.
        if (text.rfind(prefix, 0) == 0) found.push_back(text);
        // When no newline is left, `end` is the size, and this step ends the loop.
        begin = end + 1;
    }
    return found;
}

// Runs two channels at a given start with the output path put in place of the last argument.
class CardFailures : public CaptureFixture {
protected:
    // Two channels: a quarter of a second of storing each.
    ProcessResult quorcap(std::int64_t start, const std::string& path, const Environment& env = {},
                          const std::string& cwd = {}) const {
        std::vector<std::string> args = run_args(start, "2");
        // The output path is the last run argument.
        args.back() = path;
        return CaptureFixture::quorcap(args, env, cwd);
    }
};

struct ResultCase {
    const char* name;
    const char* results;  // QUORCAP_SIM_RESULT
    std::vector<std::string> said;
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class CardResults : public CardFailures, public ::testing::WithParamInterface<ResultCase> {};

// A failing return from a card call must add its own line or lines to stderr. Stdout and exit
// status 0 must stay as for a run that completed.
TEST_P(CardResults, EachFailedCallIsOneLineAndTheRunCompletes) {
    const ResultCase& c = GetParam();
    const auto result = quorcap(0, (dir / "cap").string(), {{"QUORCAP_SIM_RESULT", c.results}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, completed(0));
    EXPECT_EQ(lines_starting(result.err, "quorcap: card library: "), c.said) << result.err;
}

// setFilePath is called once per channel, so its failure is said twice, once for channel 0 and
// once for channel 1.
INSTANTIATE_TEST_SUITE_P(
    Sim, CardResults,
    ::testing::Values(
        ResultCase{"none", "", {}},
        ResultCase{"store_parameters", "setStorePara=4",
                   {"quorcap: card library: setStorePara returned 4; the store settings may not be in effect, the "
                    "recording may not be stored as asked"}},
        ResultCase{"file_paths", "setFilePath=3",
                   {"quorcap: card library: setFilePath returned 3 for channel 0; that channel may not be recorded",
                    "quorcap: card library: setFilePath returned 3 for channel 1; that channel may not be recorded"}},
        ResultCase{"callback", "setStoreCallBack=1",
                   {"quorcap: card library: setStoreCallBack returned 1; completion may never be reported: if the "
                    "run does not end after the capture, stop it with Ctrl+C"}},
        ResultCase{"apply", "apply_datas_c=2",
                   {"quorcap: card library: apply_datas_c returned 2; acquisition may not have started, still "
                    "waiting for completion: if none comes, stop the run with Ctrl+C"}},
        ResultCase{"release", "c_deletedevice=4",
                   {"quorcap: card library: c_deletedevice returned 4; the card may not have been released: if the "
                    "next run cannot open it, restart the station or reload the card's driver"}}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// A call that returns after the start second arms the card late, even when it
// was made in time: both ends are named, in one line.
TEST_F(CardFailures, SlowArmingPastTheStartSecondIsWarned) {
    // The start is two seconds away and apply_datas_c takes 1500 ms to return, so the call can end
    // past the start second even if it was made in time.
    const std::int64_t start = duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 2;
    const auto result = quorcap(start, (dir / "cap").string(), {{"QUORCAP_SIM_APPLY_DELAY_MS", "1500"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, completed(start));
    const auto late = lines_starting(result.err, "quorcap: acquisition armed up to ");
    ASSERT_EQ(late.size(), 1u) << result.err;
    EXPECT_NE(late[0].find(" after the start second " + utc_stamp(start) + ": apply_datas_c was called "),
              std::string::npos) << late[0];
    // Besides lines about the system clock, the late arming is the only `quorcap: ` line.
    EXPECT_EQ(lines_starting(result.err, "quorcap: ").size(), 1u + lines_starting(result.err, "quorcap: the system clock").size())
        << result.err;
}

// A missing folder is only warned about: the run still opens the card, completes and exits 0.
TEST_F(CardFailures, MissingOutputFolderIsWarnedBeforeTheCardIsOpened) {
    const auto result = quorcap(0, (dir / "missing" / "cap").string());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, completed(0));
    EXPECT_EQ(lines_starting(result.err, "quorcap: output folder "),
              (std::vector<std::string>{"quorcap: output folder " + (dir / "missing").string() +
                                        " does not exist; the card library may not store the recording: create the "
                                        "folder, make it writable or give another path"}));
    // The card library names each file it could not store.
    EXPECT_NE(result.err.find((dir / "missing" / "cap_ch0.sigmf-data").string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find((dir / "missing" / "cap_ch1.sigmf-data").string()), std::string::npos) << result.err;
}

// Run from the test folder with a relative path. The expected folder is built from the resolved
// test folder, which is how the message names it.
TEST_F(CardFailures, RelativeOutputFolderIsNamedFromTheCurrentFolder) {
    const auto result = quorcap(0, "sub/cap", {}, dir.string());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string here = fs::canonical(dir).string();
    EXPECT_EQ(lines_starting(result.err, "quorcap: output folder "),
              (std::vector<std::string>{"quorcap: output folder " + (fs::canonical(dir) / "sub").string() +
                                        " (a relative path, taken from the current folder " + here +
                                        ") does not exist; the card library may not store the recording: create "
                                        "the folder, make it writable or give another path"}));
}

// An existing folder must not produce any output folder line.
TEST_F(CardFailures, UsableOutputFolderIsNoWarning) {
    const auto result = quorcap(0, (dir / "cap").string());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(lines_starting(result.err, "quorcap: output folder ").empty()) << result.err;
}

}  // namespace
}  // namespace quorcap::test
