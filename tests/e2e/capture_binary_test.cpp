// Runs the built quorcap against the simulated card library beside it and checks
// what an operator or a script sees: the exact bytes on standard output and the
// exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"
#include "child_process.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

#ifdef _WIN32
constexpr const char* kNewline = "\r\n";  // text-mode standard output
#else
constexpr const char* kNewline = "\n";
#endif

std::string line(std::string_view text) { return std::string(text) + kNewline; }

std::string utc_stamp(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

class CaptureBinary : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("quorcap-e2e-") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ProcessResult quorcap(const std::vector<std::string>& args, Environment env = {}) {
        env.emplace_back("TZ", "UTC0");
        return run_process(sibling_executable("quorcap"), args, env);
    }
    std::vector<std::string> run_args(std::int64_t start, const std::string& channels = "2") {
        return {std::to_string(start), "1", "2", "1", "1", "0", channels, "0", (dir / "cap").string()};
    }

    fs::path dir;
};

TEST_F(CaptureBinary, WrongArgumentCountExitsOneSilently) {
    for (const int count : {0, 8, 10}) {
        const auto result = quorcap(std::vector<std::string>(count, "1"));
        EXPECT_EQ(result.exit_code, 1) << count << " arguments";
        EXPECT_EQ(result.out, "") << count << " arguments";
    }
}

TEST_F(CaptureBinary, ScheduledRunWaitsForItsStartAndCompletes) {
    const std::int64_t now_s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t start = now_s + 2;
    const auto began = steady_clock::now();
    const auto result = quorcap(run_args(start));
    const auto took = duration_cast<milliseconds>(steady_clock::now() - began).count();

    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, line(run::messages::kOpening) + line(run::messages::kOpened) +
                              line(std::string(run::messages::kWaitingForStart) + utc_stamp(start)) +
                              line(run::messages::kFinished));
    // Armed up to 500 ms before the start, which lies 1 to 2 s after launch.
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 10'000);
    EXPECT_TRUE(fs::exists(dir / "cap_ch0.dat"));
    EXPECT_TRUE(fs::exists(dir / "cap_ch1.dat"));
}

TEST_F(CaptureBinary, StartWithoutDigitsIsTheEpochAndDoesNotWait) {
    const auto result = quorcap(run_args(0, "1"));
    const auto again = quorcap({"now", "1", "2", "1", "1", "0", "1", "0", (dir / "cap").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(again.exit_code, 0) << again.err;
    const std::string expected = line(run::messages::kOpening) + line(run::messages::kOpened) +
                                 line(std::string(run::messages::kWaitingForStart) + "19700101000000") +
                                 line(run::messages::kFinished);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(again.out, expected);
}

}  // namespace
}  // namespace quorcap::test
