// The run record as a file: written once at the end, replaced whole, and a
// record that cannot be written said in one line without failing the run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/record_file.h"
#include "recording_status_line.h"
#include "run/recorded_run.h"
#include "run/warning_log.h"
#include "temp_dir.h"

namespace quorcap::run {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordedRunTest : public ::testing::Test {
protected:
    RecordedRunTest() {
        args.start_time = 1797000000;
        args.channel_count = 2;
        args.file_path = "capture/\"try\"";
    }

    nlohmann::json written() const { return nlohmann::json::parse(read_file(record_path)); }

    test::TempDir temp{"quorcap-record"};
    fs::path record_path = temp / "run.json";
    fs::path library = temp / "libVelmor_ADCardx64.so";
    card::CardLibraryLoad vendor_library{library.string(), "", false};
    RunArgs args;
    test::RecordingStatusLine stderr_line;
    WarningLog log{stderr_line};
};

TEST_F(RecordedRunTest, EndWritesTheOutcomeTheArgumentsAndEveryWarning) {
    {
        RecordedRun recorded(args, vendor_library, log, log, record_path.string());
        log.warn("first warning");
        recorded.record().outcome = Outcome::completed;
        log.warn("second warning");
        EXPECT_EQ(recorded.end(0), 0);
    }
    const auto json = written();
    EXPECT_EQ(json["outcome"], "completed");
    EXPECT_EQ(json["exit_status"], 0);
    EXPECT_EQ(json["start_time"], 1797000000);
    EXPECT_EQ(json["channels"], 2);
    EXPECT_EQ(json["file_path"], "capture/\"try\"");
    EXPECT_EQ(json["library"], library.string());
    EXPECT_EQ(json["pid"], platform::process_id());
    EXPECT_EQ(json["warnings"], (nlohmann::json{"first warning", "second warning"}));
    // Passed on to stderr unchanged.
    EXPECT_EQ(stderr_line.warnings, (std::vector<std::string>{"first warning", "second warning"}));
}

TEST_F(RecordedRunTest, RefusedRunIsRecordedAsRefused) {
    RecordedRun recorded(args, vendor_library, log, log, record_path.string());
    EXPECT_EQ(recorded.end(Outcome::refused, 1), 1);
    EXPECT_EQ(written()["outcome"], "refused");
    EXPECT_EQ(written()["exit_status"], 1);
    EXPECT_EQ(written()["card_released"], true);
}

TEST_F(RecordedRunTest, RunLeftByAnExceptionIsRecordedAsAnError) {
    try {
        RecordedRun recorded(args, vendor_library, log, log, record_path.string());
        recorded.record().outcome = Outcome::completed;
        throw std::runtime_error("unexpected");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(written()["outcome"], "error");
    EXPECT_EQ(written()["exit_status"], 1);
}

TEST_F(RecordedRunTest, RecordReplacesAnEarlierOneWholeAndLeavesNoTemporaryFile) {
    std::ofstream(record_path) << "an earlier record that is longer than the new one will be, by a good margin "
                               << std::string(4096, 'x');
    RecordedRun(args, vendor_library, log, log, record_path.string()).end(Outcome::refused, 1);
    EXPECT_EQ(written()["outcome"], "refused");
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST_F(RecordedRunTest, LibraryAndWhetherItIsSimulatedAsTheLoaderFoundThem) {
    RecordedRun(args, {library.string(), "", true}, log, log, record_path.string()).end(Outcome::refused, 1);
    EXPECT_EQ(written()["library"], library.string());
    EXPECT_EQ(written()["simulated"], true);
    RecordedRun(args, {library.string(), "", false}, log, log, record_path.string()).end(Outcome::refused, 1);
    EXPECT_EQ(written()["simulated"], false);
}

TEST_F(RecordedRunTest, UnwritableRecordIsOneWarningAndTheRunsOwnStatus) {
    const fs::path nowhere = temp / "missing-folder" / "run.json";
    RecordedRun recorded(args, vendor_library, log, log, nowhere.string());
    recorded.record().outcome = Outcome::completed;
    EXPECT_EQ(recorded.end(0), 0);
    ASSERT_EQ(stderr_line.warnings.size(), 1u);
    EXPECT_TRUE(stderr_line.warnings[0].starts_with("cannot write the run record " + nowhere.string() + ": "))
        << stderr_line.warnings[0];
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(RecordedRunTest, NoPathWritesNothing) {
    RecordedRun(args, vendor_library, log, log, std::nullopt).end(Outcome::refused, 1);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(stderr_line.warnings.empty());
}


}  // namespace
}  // namespace quorcap::run
