// Whatever text stands in an argument, the run has a defined result: the
// documented conversion and the path it leads to, or the silent status 1 for a
// wrong argument count. Under the sanitizer presets these runs also prove that
// no input reaches undefined behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "messages.h"
#include "run_args.h"
#include "run_output.h"

namespace quorcap::test {
namespace {

using namespace run::messages;

// The longest argument every platform passes: Linux refuses one argument over
// 128 KiB (E2BIG) before the program runs; Windows a command line over 32 KiB.
#ifdef _WIN32
constexpr std::size_t kLongArgument = 8 * 1024;
#else
constexpr std::size_t kLongArgument = 100 * 1024;
#endif

struct BadText {
    const char* name;
    std::string text;
};

const std::vector<BadText>& bad_texts() {
    static const std::vector<BadText> texts = {
        {"empty", ""},
        {"blanks", "   \t "},
        {"sign_alone", "-"},
        {"plus_alone", "+"},
        {"gbk_bytes", "\xb2\xc9\xbc\xaf"},
        {"invalid_utf8", "\xff\xfe\x80"},
        {"above_64_bits", "99999999999999999999999"},
        {"below_64_bits", "-99999999999999999999999"},
        {"long_digits", std::string(kLongArgument, '7')},
        {"long_letters", std::string(kLongArgument, 'x')},
    };
    return texts;
}

// 20 MS/s, 1 M samples on 2 channels: 50 ms of storing.
std::vector<std::string> good_args(const std::string& path) { return {"0", "1", "2", "20", "1", "0", "2", "0", path}; }

// Whether the simulated card accepts the rate and sample count the arguments give.
bool card_accepts(const std::vector<std::string>& args) {
    const std::int64_t rate = std::int64_t{run::parse_int32(args[3])} * 1'000'000;
    const std::int64_t samples = std::int64_t{run::parse_int32(args[4])} * 1'000'000;
    return rate > 0 && rate <= 20'000'000 && samples > 0 && samples <= (std::int64_t{1} << 31);
}

struct BadInputCase {
    int position;  // 0-based index of the argument replaced
    BadText bad;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quorcap-bad-input-" + std::to_string(GetParam().position) + "-" +
                                           GetParam().bad.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(BadInput, HasADefinedResult) {
    const BadInputCase& c = GetParam();
    std::vector<std::string> args = good_args((dir / "cap").string());
    args[static_cast<std::size_t>(c.position)] = c.bad.text;
    const fs::path log = dir / "calls.log";
    const auto result = run_process(sibling_executable("quorcap"), args,
                                    {{"TZ", "UTC0"}, {"QUORCAP_SIM_PACE", "off"}, {"QUORCAP_SIM_LOG", log.string()}},
                                    dir.string());
    const auto calls = steps(read_call_log(log));
    if (card_accepts(args)) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::string waiting = line(std::string(kWaitingForStart) + "00000000000000");
        ASSERT_EQ(result.out.size(), line(kOpening).size() + line(kOpened).size() + waiting.size() +
                                         line(kFinished).size())
            << result.out;
        EXPECT_EQ(result.out.substr(0, line(kOpening).size() + line(kOpened).size()), lines({kOpening, kOpened}));
        EXPECT_EQ(result.out.substr(result.out.size() - line(kFinished).size()), line(kFinished));
        EXPECT_EQ(calls.back(), "c_deletedevice");
        // However large the channel count, at most 32 channels get a path.
        EXPECT_LE(std::count(calls.begin(), calls.end(), "setFilePath"), 32);
    } else {
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out, lines({kOpening, kOpened, kParametersRejected}));
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "apply_datas_c"), 0);
        EXPECT_EQ(calls.back(), "c_deletedevice");
    }
}

std::vector<BadInputCase> all_cases() {
    std::vector<BadInputCase> cases;
    for (int position = 0; position < run::kArgumentCount; ++position) {
        for (const auto& bad : bad_texts()) {
            // A start time far ahead would wait for it: its own test below.
            const bool future_start = position == 0 && run::parse_int64(bad.text) > 0;
            if (!future_start) cases.push_back({position, bad});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPosition, BadInput, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                             return "arg" + std::to_string(info.param.position + 1) + "_" + info.param.bad.name;
                         });

TEST(WrongArgumentCount, ExitsOneWithoutOutputOrAnyLibraryCall) {
    const fs::path log = fs::temp_directory_path() / "quorcap-count.log";
    for (const int count : {0, 1, 8, 10, 100}) {
        fs::remove(log);
        const auto result = run_process(sibling_executable("quorcap"), std::vector<std::string>(count, "1"),
                                        {{"QUORCAP_SIM_LOG", log.string()}});
        EXPECT_EQ(result.exit_code, 1) << count;
        EXPECT_EQ(result.out, "") << count;
        EXPECT_FALSE(fs::exists(log)) << count << " arguments reached the card library";
    }
}

TEST(FarFutureStart, IsAnnouncedAsTheLastStampAndWaits) {
    const fs::path dir = fs::temp_directory_path() / "quorcap-far-future";
    fs::create_directories(dir);
    const fs::path log = dir / "calls.log";
    fs::remove(log);
    std::vector<std::string> args = good_args((dir / "cap").string());
    args[0] = "99999999999999999999999";
    ChildProcess child(sibling_executable("quorcap"), args, {{"TZ", "UTC0"}, {"QUORCAP_SIM_LOG", log.string()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (!child.interrupt(ChildProcess::Interrupt::ctrl_c)) {
        GTEST_SKIP() << "this platform cannot deliver the interrupt to a child";
    }
    const auto result = child.wait();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, lines({kOpening, kOpened, std::string(kWaitingForStart) + "99991231235959", kCancelled}));
    const auto calls = steps(read_call_log(log));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "apply_datas_c"), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quorcap::test
