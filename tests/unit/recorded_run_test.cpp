// The run record as a file: written as "running" at the start, replaced whole
// at the end, never over something that is not an earlier record, and a record
// that cannot be written said in one line without failing the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/interrupts.h"
#include "platform/record_file.h"
#include "platform/record_text.h"
#include "recording_status_line.h"
#include "run/recorded_run.h"
#include "run/warning_log.h"
#include "temp_dir.h"
#include "json_text.h"

namespace quorcap::run {
namespace {

namespace fs = std::filesystem;

// Reads the bytes exactly, with no newline translation. A file that cannot be opened reads as an
// empty string, because the stream then yields nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own temporary folder with a record path that does not exist yet. It also
// gives a warning log whose stderr lines land in stderr_line.warnings, where tests can count them.
class RecordedRunTest : public ::testing::Test {
protected:
    // The quote inside file_path makes the record's JSON escape it. A count of 2 lies inside the
    // range that the channel test shows passing through unchanged.
    RecordedRunTest() {
        args.start_time = 1797000000;
        args.channel_count = 2;
        args.file_path = "capture/\"try\"";
    }

    // Parses whatever is on disk at the moment of the call, so each call sees the latest
    // replacement of the record.
    nlohmann::json written() const { return test::parse_json(read_file(record_path)); }

    test::TempDir temp{"quorcap-record"};
    fs::path record_path = temp / "run.json";
    // The tests only compare this path string with the record's library field; none of them
    // creates the file.
    fs::path library = temp / "libVelmor_ADCardx64.so";
    // The third field is what the record reports as "simulated", as the loader test further down
    // shows.
    card::CardLibraryLoad vendor_library{library.string(), "", false};

    // The same log fills both log positions, so every warning lands in one list. Constructing the
    // record already writes it, with 1796999990123 as started_at_ms.
    RecordedRun open_record(const fs::path& path) { return {args, log, log, path.string(), 1796999990123}; }
    // Counts every entry in the folder, files and folders alike. This is how tests see that no
    // temporary file is left beside the record.
    std::size_t files_in_folder() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));
    }
    RunArgs args;
    test::RecordingStatusLine stderr_line;
    // Lines given to warn reach stderr_line.warnings. Lines given to keep_and_say go into the
    // record's warnings but not into that list.
    WarningLog log{stderr_line};
};

// Construction alone writes a "running" record: this process's pid, the start times, and a null
// armed_at_ms. end then replaces it, and started_at_ms carries over.
TEST_F(RecordedRunTest, StartWritesARunningRecordThatTheEndReplaces) {
    RecordedRun recorded(args, log, log, record_path.string(), 1796999990123);
    const auto running = written();
    EXPECT_EQ(running["outcome"], "running");
    EXPECT_EQ(running["pid"], platform::process_id());
    EXPECT_EQ(running["started_at_ms"], 1796999990123);
    EXPECT_EQ(running["start_time"], 1797000000);
    EXPECT_TRUE(running["armed_at_ms"].is_null());
    RunResult result;
    result.outcome = Outcome::completed;
    result.exit_status = 0;
    // end returns the exit_status held in the result it is given.
    EXPECT_EQ(recorded.end(result), 0);
    EXPECT_EQ(written()["outcome"], "completed");
    EXPECT_EQ(written()["started_at_ms"], 1796999990123);
}

TEST_F(RecordedRunTest, EndWritesTheResultTheArgumentsAndEveryWarning) {
    {
        RecordedRun recorded = open_record(record_path);
        recorded.set_library(vendor_library);
        log.warn("first warning");
        bool said = false;
        // The callback runs at once, so said is already true on the next line. The line still
        // takes its place in warnings between the two warn calls, in the order given.
        log.keep_and_say("said by a writer thread", [&said] { said = true; });
        EXPECT_TRUE(said);
        log.warn("second warning");
        RunResult result;
        result.outcome = Outcome::completed;
        result.exit_status = 0;
        result.armed_at_ms = 1796999999502;
        result.card_released = false;
        EXPECT_EQ(recorded.end(result), 0);
    }
    // Read only after the RecordedRun is destroyed, so its destruction must leave the completed
    // record in place.
    const auto json = written();
    EXPECT_EQ(json["outcome"], "completed");
    EXPECT_EQ(json["exit_status"], 0);
    EXPECT_EQ(json["armed_at_ms"], 1796999999502);
    EXPECT_EQ(json["card_released"], false);
    EXPECT_EQ(json["start_time"], 1797000000);
    EXPECT_EQ(json["channels"], 2);
    EXPECT_EQ(json["file_path"], "capture/\"try\"");
    EXPECT_EQ(json["library"], library.string());
    EXPECT_EQ(json["pid"], platform::process_id());
    EXPECT_EQ(json["warnings"], (nlohmann::json{"first warning", "said by a writer thread", "second warning"}));
    // Passed on to stderr unchanged; the aside line is printed by its own thread.
    EXPECT_EQ(stderr_line.warnings, (std::vector<std::string>{"first warning", "second warning"}));
}

// The channels the card acquires, not the number typed.
TEST_F(RecordedRunTest, ChannelsAreThoseTheCardCanAcquire) {
    // Each pair is the typed count and the count the record holds. Counts up to 32 pass through;
    // larger ones, INT32 max included, become 32; zero and negatives become 0, so -5 gives 0.
    for (const auto& [given, recorded] : {std::pair{2, 2}, {32, 32}, {2147483647, 32}, {0, 0}, {-5, 0}}) {
        args.channel_count = given;
        // Each pass rewrites the same path. That works because the record the previous pass left
        // counts as an earlier record.
        open_record(record_path).end(Outcome::refused, 1);
        EXPECT_EQ(written()["channels"], recorded) << given;
    }
}

// end with only an outcome and a status returns that status, and it records the card as released.
TEST_F(RecordedRunTest, RefusedRunIsRecordedAsRefused) {
    RecordedRun recorded = open_record(record_path);
    EXPECT_EQ(recorded.end(Outcome::refused, 1), 1);
    EXPECT_EQ(written()["outcome"], "refused");
    EXPECT_EQ(written()["exit_status"], 1);
    EXPECT_EQ(written()["card_released"], true);
}

// The record is left by stack unwinding without end being called. What remains on disk is outcome
// "error" with status 1.
TEST_F(RecordedRunTest, RunLeftByAnExceptionIsRecordedAsAnError) {
    try {
        RecordedRun recorded = open_record(record_path);
        throw std::runtime_error("unexpected");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(written()["outcome"], "error");
    EXPECT_EQ(written()["exit_status"], 1);
}

// The seeded record carries 200 warnings of 68 characters, over 13,600 bytes. A replacement
// written over it in place, without truncation, would leave trailing bytes and fail the parse.
TEST_F(RecordedRunTest, RecordReplacesAnEarlierOneWholeAndLeavesNoTemporaryFile) {
    RunRecord earlier;
    earlier.warnings.assign(200, "an earlier record, longer than the new one will be, by a good margin");
    std::ofstream(record_path, std::ios::binary) << record_json(earlier);
    open_record(record_path).end(Outcome::refused, 1);
    EXPECT_EQ(written()["outcome"], "refused");
    // Only run.json remains, so the temporary file used for the replacement is not left behind.
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(RecordedRunTest, LibraryAndWhetherItIsSimulatedAsTheLoaderFoundThem) {
    for (const bool simulated : {true, false}) {
        RecordedRun recorded = open_record(record_path);
        // Both passes use the same path, so the second pass replaces the first pass's finished
        // record.
        recorded.set_library({library.string(), "", simulated});
        recorded.end(Outcome::refused, 1);
        EXPECT_EQ(written()["library"], library.string());
        EXPECT_EQ(written()["simulated"], simulated);
    }
}

// The folder is missing, so both the start write and the end write fail. Each failure gives one
// warning that begins with the path, and end still returns the run's own status, 0.
TEST_F(RecordedRunTest, UnwritableRecordIsOneWarningAtEachWriteAndTheRunsOwnStatus) {
    const fs::path nowhere = temp / "missing-folder" / "run.json";
    RecordedRun recorded = open_record(nowhere);
    RunResult result;
    result.outcome = Outcome::completed;
    result.exit_status = 0;
    EXPECT_EQ(recorded.end(result), 0);
    ASSERT_EQ(stderr_line.warnings.size(), 2u);
    for (const auto& line : stderr_line.warnings) {
        EXPECT_TRUE(line.starts_with("cannot write the run record " + nowhere.string() + ": ")) << line;
    }
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(RecordedRunTest, NoPathWritesNothing) {
    RecordedRun(args, log, log, std::nullopt, 0).end(Outcome::refused, 1);
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(stderr_line.warnings.empty());
}

// What the record path names when it is not an earlier record: left exactly as
// it was, said once, and no file left beside it.
struct NotARecord {
    const char* name;
    // Puts the object at the record path before the record is opened.
    void (*make)(const fs::path& at);
    const char* said;  // what the warning calls it
};

class RecordPathHolding : public RecordedRunTest, public ::testing::WithParamInterface<NotARecord> {};

TEST_P(RecordPathHolding, IsLeftAloneWithOneWarning) {
    GetParam().make(record_path);
    // symlink_status sees a link as a link rather than as its target, so the type check also
    // catches a link that was replaced.
    const auto before = fs::symlink_status(record_path);
    const std::string content = fs::is_regular_file(before) ? read_file(record_path) : std::string();
    const std::size_t files = files_in_folder();
    {
        // The record is both started and ended, yet the refusal must be said only once across the
        // two writes.
        RecordedRun recorded = open_record(record_path);
        recorded.end(Outcome::completed, 0);
    }
    EXPECT_EQ(fs::symlink_status(record_path).type(), before.type());
    if (fs::is_regular_file(before)) {
        EXPECT_EQ(read_file(record_path), content);
    }
    ASSERT_EQ(stderr_line.warnings.size(), 1u);
    EXPECT_EQ(stderr_line.warnings[0], "the run record " + record_path.string() + " is " + GetParam().said +
                                           ", not an earlier run record; left as it is, no record is written: give "
                                           "QUORCAP_RECORD a path of its own");
    // The same count as before the run: no temporary file is left next to what was refused.
    EXPECT_EQ(files_in_folder(), files);
}

// An empty file is refused just as one of other content is. The symlink is refused even though its
// target holds a valid record.
const NotARecord kNotARecords[] = {
    {"recording", [](const fs::path& at) { std::ofstream(at, std::ios::binary) << std::string(2000, '\x7f'); },
     "a file of other content"},
    {"empty_file", [](const fs::path& at) { std::ofstream(at, std::ios::binary).flush(); },
     "a file of other content"},
    {"folder", [](const fs::path& at) { fs::create_directory(at); }, "a folder"},
#ifndef _WIN32
    {"fifo", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, "a FIFO"},
    {"symlink_to_a_record",
     [](const fs::path& at) {
         // The target is a well-formed record, so the only thing that makes the path refused is
         // that it is a link.
         std::ofstream(at.string() + ".target", std::ios::binary) << record_json(RunRecord{});
         fs::create_symlink(at.string() + ".target", at);
     },
     "a symbolic link"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cases, RecordPathHolding, ::testing::ValuesIn(kNotARecords),
                         [](const auto& info) { return std::string(info.param.name); });

// What a force quit leaves, from the handler's own write: its record with every
// line said before it, and only over what the end's write would replace.
struct ForceQuitCase {
    const char* name;
    const char* planted;  // put at the record path after the preparation; nullptr: none
    // Whether the handler's write is expected to replace what is at the path.
    bool replaced;
};

class ForceQuitRecord : public RecordedRunTest, public ::testing::WithParamInterface<ForceQuitCase> {};

TEST_P(ForceQuitRecord, HoldsEveryLineSaidAndReplacesOnlyARecord) {
    RecordedRun recorded = open_record(record_path);
    log.warn("said before the preparation");
    // The warnings that come after this call must still reach the handler's record, so the handler
    // cannot rely on a list taken here.
    recorded.prepare_for_force_quit();
    log.warn("said after it");
    log.keep_and_say("said aside by the interrupt handling", [] {});
    // Planted after the preparation, so the handler has to judge the path at quit time rather than
    // at preparation time.
    if (GetParam().planted != nullptr) std::ofstream(record_path, std::ios::binary) << GetParam().planted;
    // The test reads the file right after this call, so the handler's write has finished by the
    // time the call returns.
    platform::tell_force_quit(130);
    if (GetParam().replaced) {
        const auto json = written();
        EXPECT_EQ(json["outcome"], "force_quit");
        EXPECT_EQ(json["exit_status"], 130);
        EXPECT_EQ(json["warnings"], nlohmann::json::array({"said before the preparation", "said after it",
                                                          "said aside by the interrupt handling"}));
    } else {
        EXPECT_EQ(read_file(record_path), GetParam().planted);
    }
    // The record is still ended afterwards; its return value is not checked here.
    recorded.end(Outcome::completed, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceQuitRecord,
                         ::testing::Values(ForceQuitCase{"own_running_record", nullptr, true},
                                           ForceQuitCase{"json_that_is_not_a_record", "{\"mine\": true}\n", false},
                                           ForceQuitCase{"recording", "\x7f\x7f\x7f\x7f", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A "running" record is an earlier one only when its process is gone or is this one.
TEST_F(RecordedRunTest, RunningRecordOfAnotherLiveProcessIsLeftAndSaid) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a second process sure to be running, which Wine does not promise";
#else
    RunRecord other;
    other.outcome = Outcome::running;
    // The parent process is alive while this test runs, so the "running" record belongs to a live
    // process other than this one.
    other.pid = getppid();
    const std::string text = record_json(other);
    std::ofstream(record_path, std::ios::binary) << text;
    {
        RecordedRun recorded = open_record(record_path);
        recorded.end(Outcome::refused, 1);
    }
    // The foreign running record is left byte for byte, and one warning names its pid.
    EXPECT_EQ(read_file(record_path), text);
    ASSERT_EQ(stderr_line.warnings.size(), 1u);
    EXPECT_EQ(stderr_line.warnings[0], "the run record " + record_path.string() +
                                           " is the running record of another run still going (process " +
                                           std::to_string(other.pid) +
                                           "); left as it is, no record is written: give each run a QUORCAP_RECORD "
                                           "path of its own");
#endif
}

struct RunningPidCase {
    const char* name;
    std::string text;
    std::optional<std::int64_t> pid;
};

class RunningRecordPid : public ::testing::TestWithParam<RunningPidCase> {};

// Only a record whose outcome is "running" yields its pid. Other outcomes, keys that appear only
// inside an escaped warning, and a running record with no pid all give nullopt.
TEST_P(RunningRecordPid, IsReadFromTheRecordsEnds) {
    EXPECT_EQ(platform::running_record_pid(GetParam().text, GetParam().text), GetParam().pid);
}

// Builds the text with record_json, so it matches what the writer produces. An empty warning adds
// none.
RunningPidCase running_case(const char* name, Outcome outcome, std::int64_t pid, std::optional<std::int64_t> expected,
                            const std::string& warning = {}) {
    RunRecord record;
    record.outcome = outcome;
    record.pid = pid;
    if (!warning.empty()) record.warnings.push_back(warning);
    return {name, record_json(record), expected};
}

INSTANTIATE_TEST_SUITE_P(
    Records, RunningRecordPid,
    ::testing::Values(running_case("running", Outcome::running, 4242, 4242),
                      running_case("completed", Outcome::completed, 4242, std::nullopt),
                      running_case("refused", Outcome::refused, 4242, std::nullopt),
                      // A warning quoting the keys is escaped and does not count.
                      running_case("quoted_keys", Outcome::completed, 7,
                                   std::nullopt, "\"outcome\": \"running\", \"pid\": 99"),
                      RunningPidCase{"no_pid", "{\n  \"record_version\": 1,\n  \"outcome\": \"running\"\n}\n",
                                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The old name, "<record>.tmp-<pid>", planted as a link to a file of someone
// else's: the record is written under a name nobody could plant.
TEST_F(RecordedRunTest, LinkPlantedAtAGuessableNameIsNotFollowed) {
    const fs::path victim = temp / "victim";
    std::ofstream(victim, std::ios::binary) << "not yours";
    // The link's name is the record path plus ".tmp-" and this process's pid; for pid 4242 that is
    // "run.json.tmp-4242".
    fs::create_symlink(victim, record_path.string() + ".tmp-" + std::to_string(getpid()));
    open_record(record_path).end(Outcome::refused, 1);
    EXPECT_EQ(read_file(victim), "not yours");
    EXPECT_EQ(written()["outcome"], "refused");
    // The record is a regular file in its own right, and the victim's content is untouched.
    EXPECT_FALSE(fs::is_symlink(record_path));
}
#endif

// A run killed while writing its record leaves a temporary file; the next run
// removes those it can prove are its own kind, and nothing else.
TEST_F(RecordedRunTest, StaleTemporaryFilesOfADeadRunAreRemoved) {
    // Plants ".quorcap-record.<pid>.0123456789abcdef.tmp" in the folder with the given content.
    const auto temporary = [&](const std::string& pid, const std::string& content) {
        const fs::path path = temp / (".quorcap-record." + pid + ".0123456789abcdef.tmp");
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    // Cut to half its length, this is a partial record of the kind a killed write leaves.
    const std::string own = record_json(RunRecord{});
    const fs::path dead_partial = temporary("999999999", own.substr(0, own.size() / 2));
    const fs::path dead_empty = temporary("999999998", "");
    // The pids 999999999, 999999998 and 999999997 are treated here as runs that are gone. Only the
    // files holding a partial record or nothing are removed; foreign content stays.
    const fs::path dead_foreign = temporary("999999997", "someone else's data");
    // Carries this process's own pid, so its file stays even though it holds a record.
    const fs::path live = temporary(std::to_string(platform::process_id()), own);
    // Lacks the 16-character part of the name, so it stays whatever it holds.
    const fs::path other_name = temp / ".quorcap-record.999999999.tmp";
    std::ofstream(other_name, std::ios::binary) << own;

    open_record(record_path).end(Outcome::refused, 1);
    EXPECT_FALSE(fs::exists(dead_partial));
    EXPECT_FALSE(fs::exists(dead_empty));
    EXPECT_TRUE(fs::exists(dead_foreign));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other_name));
    EXPECT_EQ(written()["outcome"], "refused");
}

// A path with a newline in it stays on its warning's one line.
TEST_F(RecordedRunTest, ControlBytesInThePathAreEscapedInTheWarning) {
    // The missing folder makes every write fail, so each warning names a path that contains a
    // newline.
    const fs::path nowhere = temp / "missing\nfolder" / "run.json";
    open_record(nowhere).end(Outcome::refused, 1);
    ASSERT_FALSE(stderr_line.warnings.empty());
    for (const auto& line : stderr_line.warnings) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The newline must appear as the four characters \x0A, which keeps each warning on one
        // line.
        EXPECT_NE(line.find("missing\\x0Afolder"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace quorcap::run
