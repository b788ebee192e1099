// The run record of the built program on the simulated card: the file named by
// QUORCAP_RECORD, replaced whole at the end of the run, and what it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "capture_fixture.h"
#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "json_text.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// quorcap's own stderr lines, without the prefix and the line end.
std::vector<std::string> quorcap_lines(const std::string& err) {
    std::vector<std::string> found;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("quorcap: ")) found.push_back(line.substr(9));
    }
    return found;
}

// An earlier run's record, as far as a later run needs to know one.
constexpr const char* kEarlier = "{\n  \"record_version\": 1,\n  \"outcome\": \"an earlier run\"\n}\n";

class RunRecordFile : public CaptureFixture {
protected:
    fs::path record = dir / "records" / "run.json";
};

TEST_F(RunRecordFile, CompletedRunReplacesTheRecordWholeAndSaysWhatHappened) {
    fs::create_directories(record.parent_path());
    std::ofstream(record, std::ios::binary) << kEarlier;
    // A second name for the earlier file: rewritten in place it would change too.
    const fs::path earlier = dir / "earlier.json";
    std::error_code no_links;
    fs::create_hard_link(record, earlier, no_links);

    // Start 0: long past, armed at once, with a warning to record.
    const auto result = quorcap(run_args(0, "2"), {{"QUORCAP_RECORD", record.string()}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, completed(0));

    const auto json = parse_json(read_file(record));
    EXPECT_EQ(json["record_version"], 1);
    EXPECT_EQ(json["outcome"], "completed");
    EXPECT_EQ(json["exit_status"], 0);
    EXPECT_EQ(json["start_time"], 0);
    ASSERT_TRUE(json["armed_at_ms"].is_number_integer());
    EXPECT_EQ(json["arm_lead_ms"], -json["armed_at_ms"].get<std::int64_t>());
    EXPECT_GE(json["arm_returned_ms"].get<std::int64_t>(), json["armed_at_ms"].get<std::int64_t>());
    EXPECT_GE(json["completed_at_ms"].get<std::int64_t>(), json["arm_returned_ms"].get<std::int64_t>());
    EXPECT_EQ(json["warnings"], nlohmann::json(quorcap_lines(result.err)));
    // The start-time warning among them (the station's clock may add its own).
    const auto warnings = json["warnings"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& line) { return line.starts_with("start time 19700101000000 had passed"); }),
              1)
        << result.err;
    EXPECT_EQ(json["recording_cut_short"], false);
    EXPECT_EQ(json["card_released"], true);
    EXPECT_TRUE(json["library"].get<std::string>().find("Velmor_ADCardx64") != std::string::npos) << json_text(json["library"]);
    EXPECT_EQ(json["simulated"], true);
    EXPECT_EQ(json["channels"], 2);
    EXPECT_EQ(json["file_path"], (dir / "cap").string());
    EXPECT_GT(json["pid"].get<std::int64_t>(), 0);
    EXPECT_TRUE(json["clock"].contains("synchronized"));
    EXPECT_TRUE(json["clock"].contains("max_error_ms"));

    if (!no_links) {
        EXPECT_EQ(read_file(earlier), kEarlier);
    }
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(record.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(RunRecordFile, CardThatDoesNotOpenIsRecordedAsOpenFailed) {
    const auto result = quorcap(run_args(0), {{"QUORCAP_RECORD", record.string()}, {"QUORCAP_SIM_OPEN", "1"}});
    fs::create_directories(record.parent_path());
    EXPECT_EQ(result.exit_code, 1);
    // The folder did not exist during the run: the record could not be written.
    EXPECT_FALSE(fs::exists(record));
    // Once as the run began, once at its end.
    const auto said = quorcap_lines(result.err);
    ASSERT_EQ(said.size(), 2u) << result.err;
    for (const auto& line : said) {
        EXPECT_TRUE(line.starts_with("cannot write the run record " + record.string() + ": ")) << line;
    }

    const auto again = quorcap(run_args(0), {{"QUORCAP_RECORD", record.string()}, {"QUORCAP_SIM_OPEN", "1"}});
    EXPECT_EQ(again.exit_code, 1);
    const auto json = parse_json(read_file(record));
    EXPECT_EQ(json["outcome"], "open_failed");
    EXPECT_EQ(json["exit_status"], 1);
    EXPECT_TRUE(json["armed_at_ms"].is_null());
    EXPECT_EQ(json["card_released"], true);
#ifndef _WIN32
    // The kernel's clock facts, though the run never reached the wait.
    EXPECT_TRUE(json["clock"]["synchronized"].is_boolean()) << json_text(json["clock"]);
#endif
}

TEST_F(RunRecordFile, RejectedParametersAreRecorded) {
    fs::create_directories(record.parent_path());
    const auto result = quorcap(run_args(0), {{"QUORCAP_RECORD", record.string()}, {"QUORCAP_SIM_REJECT", "1"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(parse_json(read_file(record))["outcome"], "parameters_rejected");
}

TEST_F(RunRecordFile, WrongArgumentCountWritesNothing) {
    fs::create_directories(record.parent_path());
    const auto result = quorcap({"0", "1"}, {{"QUORCAP_RECORD", record.string()}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(record));
}

#ifndef _WIN32
// Standard output on a full device: the writer's own line is in the record too.
TEST_F(RunRecordFile, LineOfAFailingStandardOutputIsRecorded) {
    fs::create_directories(record.parent_path());
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/full", sibling_executable("quorcap")};
    for (const auto& arg : run_args(0, "1", "1")) args.push_back(arg);
    const auto result = run_process("/bin/sh", args, environment({{"QUORCAP_RECORD", record.string()}}));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto said = quorcap_lines(result.err);
    const auto json = parse_json(read_file(record));
    EXPECT_EQ(json["warnings"], nlohmann::json(said));
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) { return line.starts_with("cannot write standard output ("); }),
              1)
        << result.err;
}

// `ulimit -f`: whose write went over it decides what is said. The card still
// reports completion either way, so the exit status is that of a completed run.
struct LimitCase {
    const char* name;
    int limit_blocks;          // ulimit -f, in the shell's 512-byte blocks
    int logged_stream;         // 1 or 2: appended to a log of `log_bytes`; 0: both to the test
    std::uintmax_t log_bytes;
    bool load_notice;          // the simulated card prints at load too (QUORCAP_SIM_LOAD_NOTICE)
    bool cut_short;
};

class FileSizeLimit : public RunRecordFile, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimit, IsWarnedAndRecordedForTheRecordingOnly) {
    const LimitCase& c = GetParam();
    fs::create_directories(record.parent_path());
    const fs::path log = dir / "quorcap.log";
    std::string shell = "ulimit -f " + std::to_string(c.limit_blocks) + " && exec \"$0\" \"$@\"";
    if (c.logged_stream != 0) {
        std::ofstream(log, std::ios::binary) << std::string(c.log_bytes, '#');
        shell += " " + std::to_string(c.logged_stream) + ">>\"$STREAM_LOG\"";
    }
    std::vector<std::string> args{"-c", shell, sibling_executable("quorcap")};
    // 1 MS/s, 1 M samples: a 2,000,000-byte recording.
    for (const auto& arg : run_args(0, "1", "1")) args.push_back(arg);
    Environment env{{"QUORCAP_RECORD", record.string()}, {"STREAM_LOG", log.string()}};
    if (c.load_notice) env.emplace_back("QUORCAP_SIM_LOAD_NOTICE", "1");
    // Unpaced where stderr is the log: a loaded machine's "fell behind" line
    // from the card's storing thread would be a write over the limit too.
    if (c.logged_stream == 2) env.emplace_back("QUORCAP_SIM_PACE", "off");
    const auto result = run_process("/bin/sh", args, environment(env));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    if (c.logged_stream != 1) {
        EXPECT_EQ(result.out, completed(0));
    }
    const auto json = parse_json(read_file(record));
    // With stderr in the full log only the record has the lines.
    std::vector<std::string> said;
    if (c.logged_stream == 2) {
        for (const auto& warning : json["warnings"]) said.push_back(warning.get<std::string>());
    } else {
        said = quorcap_lines(result.err);
        // Every line said is recorded, in the order said, and nothing else.
        EXPECT_EQ(json["warnings"], nlohmann::json(said));
    }
    const auto count = [&](const std::string& part) {
        return std::count_if(said.begin(), said.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    const std::uintmax_t limit_bytes = static_cast<std::uintmax_t>(c.limit_blocks) * 512;
    const std::string limit = std::to_string(limit_bytes);
    EXPECT_EQ(count("the file-size limit (ulimit -f) is " + limit + " bytes;"), 1) << result.err;
    EXPECT_EQ(count("a write of the recording exceeded the file-size limit (ulimit -f, " + limit +
                    " bytes); the recording is cut short"),
              c.cut_short ? 1 : 0)
        << result.err;
    const auto recorded = fs::file_size(dir / "cap_ch0.sigmf-data");
    if (c.cut_short) {
        EXPECT_LE(recorded, limit_bytes);
    } else {
        EXPECT_EQ(recorded, 2'000'000u);
    }
    if (c.logged_stream == 1) {
        EXPECT_EQ(count("cannot write standard output (File too large)"), 1) << result.err;
    }
    // The run lived on and released the card.
    const auto calls = steps(read_call_log(log_path()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "c_deletedevice");
    EXPECT_EQ(json["outcome"], "completed");
    EXPECT_EQ(json["recording_cut_short"], c.cut_short);
}

INSTANTIATE_TEST_SUITE_P(
    RunRecordFile, FileSizeLimit,
    ::testing::Values(
        // The simulated card's writes stop at 51,200 bytes of each file.
        LimitCase{"RecordingOverIt", 100, 0, 0, false, true},
        // A whole 2,000,000-byte recording; stdout, appended to a log 10
        // bytes short of the limit, is what goes over.
        LimitCase{"OwnLogOverIt", 4000, 1, 4000 * 512 - 10, false, false},
        // stderr appended to a log already at the limit: the card library's
        // notice at open goes over it, and at load too where it prints then.
        LimitCase{"CardNoticeAtOpenOverIt", 8000, 2, 8000 * 512, false, false},
        LimitCase{"CardNoticeAtLoadOverIt", 8000, 2, 8000 * 512, true, false}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace quorcap::test
