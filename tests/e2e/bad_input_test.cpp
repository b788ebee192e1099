// Odd text in the arguments, as the built program meets it: the exit status,
// what is printed, and, under the sanitizer presets, no undefined behaviour.
// Which number each text converts to is the unit tests' and the fuzzer's
// business; these runs show what only a whole process can.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "run/messages.h"
#include "run/run_args.h"
#include "run_output.h"
#include "temp_dir.h"

namespace quorcap::test {
namespace {

using namespace run::messages;

// The longest text every position can carry at once: Linux refuses one argument
// over 128 KiB (E2BIG) before the program runs; Windows a command line over 32 KiB.
#ifdef _WIN32
constexpr std::size_t kLongArgument = 3 * 1024;
#else
constexpr std::size_t kLongArgument = 100 * 1024;
#endif

struct BadText {
    const char* name;
    std::string text;
    bool past_start;       // as a start time, a moment already past (the others wait far ahead)
    bool windows_forbids;  // as a path: a character Windows allows in no file name
};

const std::vector<BadText> kBadTexts = {
    {"empty", "", true, false},
    {"blanks", "   \t ", true, true},
    {"sign_alone", "-", true, false},
    {"plus_alone", "+", true, false},
    {"gbk_bytes", "\xb2\xc9\xbc\xaf", true, false},
    {"invalid_utf8", "\xff\xfe\x80", true, false},
    {"above_64_bits", "99999999999999999999999", false, false},
    {"below_64_bits", "-99999999999999999999999", true, false},
    {"long_digits", std::string(kLongArgument, '7'), false, false},
    {"long_letters", std::string(kLongArgument, 'x'), true, false},
};

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Refused before the card library is touched: exit 1, one line on standard
// error, nothing on standard output.
void expect_path_refused(const ProcessResult& result, const fs::path& log, const std::string& reason) {
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quorcap: the output path holds ")) << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; refused, the card was not opened"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(log)) << "the card library was called";
}

// Positions: 0 start time, 3 and 4 rate and sample count (the card's acceptance),
// 8 the file path; the others only travel to the card.
constexpr std::size_t kPath = 8;

// 20 MS/s, 1 M samples on 2 channels into a folder that does not exist: the
// simulated card reports that it cannot store, stores nothing and completes.
std::vector<std::string> good_args(const fs::path& dir) {
    return {"0", "1", "2", "20", "1", "0", "2", "0", (dir / "absent" / "cap").string()};
}

class BadInput : public ::testing::TestWithParam<BadText> {
protected:
    ProcessResult quorcap(const std::vector<std::string>& args) {
        return run_process(sibling_executable("quorcap"), args,
                           {{"TZ", "UTC0"}, {"QUORCAP_SIM_PACE", "off"}, {"QUORCAP_SIM_LOG", log.string()}},
                           dir.string());
    }
    std::vector<std::string> calls() const { return steps(read_call_log(log)); }

    TempDir temp{"quorcap-bad-input"};
    const fs::path& dir = temp.path();
    const fs::path log = dir / "calls.log";
};

// In the rate and sample count no odd text gives a rate and count the card takes.
TEST_P(BadInput, EverywhereButTheStartIsRefusedByTheCard) {
    std::vector<std::string> args(run::kArgumentCount, GetParam().text);
    args[0] = "0";
    const auto result = quorcap(args);
    if (kWindows && GetParam().windows_forbids) return expect_path_refused(result, log, "Windows does not allow");
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, lines({kOpening, kOpened, kParametersRejected}));
    const auto made = calls();
    EXPECT_EQ(std::count(made.begin(), made.end(), "apply_datas_c"), 0);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), "c_deletedevice");
}

// Around an accepted rate and count, odd text changes settings, channels and
// the start, never the path the run takes.
TEST_P(BadInput, BesideAnAcceptedRateTheRunCompletes) {
    std::vector<std::string> args = good_args(dir);
    for (const std::size_t position : {1, 2, 5, 6, 7}) args[position] = GetParam().text;
    if (GetParam().past_start) args[0] = GetParam().text;
    const auto result = quorcap(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), "c_deletedevice");
    EXPECT_LE(std::count(made.begin(), made.end(), "setFilePath"), 32);
    // The stamp depends on the start time the text gives: the lines around it do not.
    const std::string head = lines({kOpening, kOpened}) + std::string(kWaitingForStart);
    EXPECT_EQ(result.out.substr(0, head.size()), head);
    EXPECT_EQ(result.out.size(), head.size() + line("00000000000000").size() + line(kFinished).size());
    EXPECT_TRUE(result.out.ends_with(line(kFinished))) << result.out;
}

TEST_P(BadInput, AsTheFilePathTheRunCompletes) {
    std::vector<std::string> args = good_args(dir);
    args[6] = "1";
    args[kPath] = GetParam().text;
    const auto result = quorcap(args);
    if (kWindows && GetParam().windows_forbids) return expect_path_refused(result, log, "Windows does not allow");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, lines({kOpening, kOpened, std::string(kWaitingForStart) + "19700101000000", kFinished}));
}

INSTANTIATE_TEST_SUITE_P(Texts, BadInput, ::testing::ValuesIn(kBadTexts),
                         [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

#ifdef _WIN32
// A path Windows can never create a file at, refused before the card is
// opened. The first is what a quoted folder with a trailing backslash,
// "C:\cap dir\", reaches the program as.
struct ForbiddenPath {
    const char* name;
    const char* path;
    const char* reason;
};

class WindowsForbiddenPath : public ::testing::TestWithParam<ForbiddenPath> {};

TEST_P(WindowsForbiddenPath, IsRefusedBeforeTheCardIsOpened) {
    const TempDir dir("quorcap-forbidden-path");
    const fs::path log = dir / "calls.log";
    std::vector<std::string> args = good_args(dir.path());
    args[kPath] = GetParam().path;
    const auto result = run_process(sibling_executable("quorcap"), args, {{"QUORCAP_SIM_LOG", log.string()}});
    expect_path_refused(result, log, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsForbiddenPath,
    ::testing::Values(ForbiddenPath{"trailing_backslash_trap", "C:\\cap dir\"", "trailing-backslash trap"},
                      ForbiddenPath{"quote_inside", "C:\\a\"b\\run", "'\"'"},
                      ForbiddenPath{"wildcard", "C:\\cap\\run*", "'*'"},
                      ForbiddenPath{"pipe", "C:\\cap|run", "'|'"},
                      ForbiddenPath{"stream_colon", "C:\\cap\\run:x", "':'"},
                      ForbiddenPath{"newline", "C:\\cap\nrun", "control character 10"}),
    [](const ::testing::TestParamInfo<ForbiddenPath>& info) { return std::string(info.param.name); });
#endif

TEST(WrongArgumentCount, ExitsOneWithoutOutputOrAnyLibraryCall) {
    const TempDir dir("quorcap-count");
    const fs::path log = dir / "calls.log";
    for (const int count : {0, 8, 10}) {
        const auto result = run_process(sibling_executable("quorcap"), std::vector<std::string>(count, "1"),
                                        {{"QUORCAP_SIM_LOG", log.string()}});
        EXPECT_EQ(result.exit_code, 1) << count;
        EXPECT_EQ(result.out, "") << count;
        EXPECT_FALSE(fs::exists(log)) << count << " arguments reached the card library";
    }
}

TEST(FarFutureStart, IsAnnouncedAsTheLastStampAndWaits) {
    const TempDir dir("quorcap-far-future");
    const fs::path log = dir / "calls.log";
    std::vector<std::string> args = good_args(dir.path());
    args[0] = "99999999999999999999999";
    ChildProcess child(sibling_executable("quorcap"), args, {{"TZ", "UTC0"}, {"QUORCAP_SIM_LOG", log.string()}});
    ASSERT_TRUE(wait_for_call(log, "setStoreCallBack"));
    if (!child.interrupt(ChildProcess::Interrupt::ctrl_c)) {
        GTEST_SKIP() << "this platform cannot deliver the interrupt to a child";
    }
    const auto result = child.wait();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, lines({kOpening, kOpened, std::string(kWaitingForStart) + "99991231235959", kCancelled}));
    const auto calls = steps(read_call_log(log));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "apply_datas_c"), 0);
}

}  // namespace
}  // namespace quorcap::test
