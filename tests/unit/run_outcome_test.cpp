// What the run tells the run record, outcome by outcome, and what it says of
// a recording that may be cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "card/store_event.h"
#include "events.h"
#include "fake_card.h"
#include "fake_clock.h"
#include "recording_console.h"
#include "recording_status_line.h"
#include "run/messages.h"
#include "run/run_record.h"
#include "run/run_sequence.h"

namespace quorcap::run {
namespace {

using test::fake_card;
using test::FakeClock;

constexpr std::int64_t kStart = 1'700'000'000;
constexpr std::int64_t kStartMs = kStart * 1000;

// The platform's facts as each test sets them.
std::optional<std::uint64_t> g_limit;
bool g_limit_exceeded = false;
bool g_limit_watched = true;
// Free space, reading by reading; the last one stays.
std::vector<std::optional<std::uint64_t>> g_free;
std::vector<std::string> g_free_asked;

platform::OutputFolder output_folder(const std::string&) { return {"/captures", "", ""}; }
platform::FileSizeFacts file_size_facts() { return {g_limit, g_limit_exceeded, g_limit_watched}; }
platform::SpaceReading read_space(const std::string& folder) {
    g_free_asked.push_back(folder);
    const auto free = g_free[std::min(g_free_asked.size(), g_free.size()) - 1];
    platform::SpaceReading reading;
    reading.read = free.has_value();
    reading.free_bytes = reading.available_bytes = free.value_or(0);
    return reading;
}

class RunOutcome : public ::testing::Test {
public:  // the table of short runs sets the fixture up
    void SetUp() override {
        fake_card().reset();
        card::store_done = false;
        g_limit.reset();
        g_limit_exceeded = false;
        g_limit_watched = true;
        g_free = {std::uint64_t{50} << 30};
        g_free_asked.clear();
        args.start_time = kStart;
        args.settings.setting_a = 1;
        args.settings.setting_b = 2;
        args.settings.millions_a = 1;
        args.settings.millions_b = 1;
        args.channel_count = 2;
        args.file_path = "/captures/run";
        // Completion comes 300 ms after the arming.
        fake_card().on_apply = [this] { armed_sleeps = clock.sleeps; };
        clock.on_sleep = [this] {
            if (armed_sleeps >= 0 && clock.sleeps == armed_sleeps + 3) fake_card().notify(true);
        };
    }

    int run() {
        RunContext context{console, status, clock, control, output_folder};
        context.file_size_facts = file_size_facts;
        context.read_space = read_space;
        record = run_capture(args, context, quor_card);
        return record.exit_status;
    }

    // Where the first warning holding `part` is among the events; end() if none.
    static std::vector<std::string>::const_iterator warning_event(const std::string& part) {
        const auto& all = test::events();
        return std::find_if(all.begin(), all.end(), [&part](const std::string& e) {
            return e.starts_with("warning: ") && e.find(part) != std::string::npos;
        });
    }
    static std::vector<std::string>::const_iterator event(const std::string& what) {
        return std::find(test::events().begin(), test::events().end(), what);
    }

    int count_warnings(const std::string& part) const {
        int n = 0;
        for (const auto& line : status.warnings) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    RunArgs args;
    test::RecordingConsole console;
    test::RecordingStatusLine status;
    RunControl control;
    FakeClock clock{kStartMs - 2000};
    card::QuorCard quor_card;
    RunResult record;
    int armed_sleeps = -1;
};

TEST_F(RunOutcome, CompletedRunRecordsTheArmingAndTheCompletion) {
    clock.sync = {true, 3.25};
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(record.outcome, Outcome::completed);
    EXPECT_EQ(record.exit_status, kExitSuccess);
    ASSERT_TRUE(record.armed_at_ms && record.arm_returned_ms && record.completed_at_ms);
    EXPECT_EQ(*record.armed_at_ms, kStartMs - 400);
    EXPECT_EQ(*record.arm_returned_ms, kStartMs - 400);
    EXPECT_EQ(*record.completed_at_ms, kStartMs - 100);
    EXPECT_EQ(record.clock.synchronized, true);
    EXPECT_EQ(record.clock.max_error_ms, 3.25);
    EXPECT_TRUE(record.card_released);
    EXPECT_EQ(record.recording_cut_short, false);
    EXPECT_TRUE(status.warnings.empty());
}

// Every way a run ends short of completion: its outcome, whether it armed,
// and that the card is left free (a card that never opened was never held).
struct ShortRun {
    const char* name;
    void (*provoke)(RunOutcome&);
    Outcome outcome;
    bool armed;
    bool left_free;
};

class RunEndsShort : public RunOutcome, public ::testing::WithParamInterface<ShortRun> {};

TEST_P(RunEndsShort, RecordsTheOutcomeTheArmingAndTheRelease) {
    clock.sync = {true, 1.5};
    GetParam().provoke(*this);
    EXPECT_EQ(run(), kExitFailure);
    // The kernel's clock facts, whether or not the run got as far as the wait.
    EXPECT_EQ(record.clock.synchronized, true);
    EXPECT_EQ(record.outcome, GetParam().outcome);
    EXPECT_EQ(record.exit_status, kExitFailure);
    EXPECT_EQ(record.armed_at_ms.has_value(), GetParam().armed);
    EXPECT_FALSE(record.completed_at_ms);
    EXPECT_EQ(record.card_released, GetParam().left_free);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RunEndsShort,
                         ::testing::Values(ShortRun{"FailedOpen", [](RunOutcome&) { fake_card().open_result = 1; },
                                                    Outcome::open_failed, false, true},
                                           ShortRun{"RefusedSettings",
                                                    [](RunOutcome&) { fake_card().control_result = 3; },
                                                    Outcome::parameters_rejected, false, true},
                                           ShortRun{"InterruptDuringTheWait",
                                                    [](RunOutcome& t) {
                                                        t.clock.on_sleep = [&t] {
                                                            if (t.clock.sleeps == 3) t.control.cancel();
                                                        };
                                                    },
                                                    Outcome::cancelled, false, true},
                                           ShortRun{"InterruptDuringAcquisition",
                                                    [](RunOutcome& t) {
                                                        t.clock.on_sleep = [&t] {
                                                            if (t.armed_sleeps >= 0 &&
                                                                t.clock.sleeps == t.armed_sleeps + 2)
                                                                t.control.cancel();
                                                        };
                                                    },
                                                    Outcome::cancelled, true, true},
                                           // The arming call threw: nothing says the card armed.
                                           ShortRun{"ExceptionFromTheCardLibrary",
                                                    [](RunOutcome&) { fake_card().throw_in = "apply_datas_c"; },
                                                    Outcome::error, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The arming is timed from the call: with an arming call that takes 700 ms,
// the record keeps the lead the card was armed with, not one 700 ms less.
TEST_F(RunOutcome, ArmingIsTimedWhenTheCallIsMadeNotWhenItReturns) {
    fake_card().on_apply = [this] {
        armed_sleeps = clock.sleeps;
        clock.advance(700);
    };
    EXPECT_EQ(run(), kExitSuccess);
    ASSERT_TRUE(record.armed_at_ms && record.arm_returned_ms);
    EXPECT_EQ(*record.armed_at_ms, kStartMs - 400);
    EXPECT_EQ(*record.arm_returned_ms, kStartMs + 300);
    RunRecord written;
    static_cast<RunResult&>(written) = record;
    written.start_time = kStart;
    EXPECT_EQ(arm_lead_ms(written), 400);
}

// card_released is what c_deletedevice answered, not that it was called.
struct ReleaseAnswer {
    const char* name;
    int result;
    bool throws;
    Outcome outcome;
    bool released;
};

class ReleaseAnswered : public RunOutcome, public ::testing::WithParamInterface<ReleaseAnswer> {};

TEST_P(ReleaseAnswered, IsRecorded) {
    fake_card().delete_result = GetParam().result;
    if (GetParam().throws) fake_card().throw_in = "c_deletedevice";
    run();
    EXPECT_EQ(record.outcome, GetParam().outcome);
    EXPECT_EQ(record.card_released, GetParam().released);
    EXPECT_EQ(count_warnings("c_deletedevice"), GetParam().released ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReleaseAnswered,
                         ::testing::Values(ReleaseAnswer{"Zero", 0, false, Outcome::completed, true},
                                           ReleaseAnswer{"Four", 4, false, Outcome::completed, false},
                                           ReleaseAnswer{"Threw", 0, true, Outcome::error, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The figure comes from the start time itself: its milliseconds would be held
// to the 64-bit range.
TEST_F(RunOutcome, StartAtTheLeastTimeSaysHowLongAgoInWholeSeconds) {
    args.start_time = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(run(), kExitSuccess);
    // 1699999998 s after 1970 less the least 64-bit count.
    EXPECT_EQ(count_warnings(" had passed 9223372038554775806.000 s before the wait began"), 1)
        << (status.warnings.empty() ? "" : status.warnings[0]);
}

// Stdout and the status stay those of a completed run: the card did report
// completion. The record and one line on stderr say the truth, the line while
// the card still stores: before its completion and its release.
TEST_F(RunOutcome, WriteOverTheFileSizeLimitIsSaidOnceWhileTheCardStoresAndRecorded) {
    g_limit = 51200;
    clock.on_sleep = [this] {
        if (armed_sleeps < 0) return;
        g_limit_exceeded = clock.sleeps >= armed_sleeps + 1;
        if (clock.sleeps == armed_sleeps + 5) fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(console.lines.back(), messages::kFinished);
    EXPECT_EQ(record.outcome, Outcome::completed);
    EXPECT_EQ(record.recording_cut_short, true);
    const std::string line = "a write of the recording exceeded the file-size limit (ulimit -f, 51200 bytes); "
                             "the recording is cut short";
    EXPECT_EQ(count_warnings(line), 1);
    EXPECT_LT(warning_event(line), event(test::kStored));
}

// A run cancelled after a write failed still says the recording was cut, in
// its line and in the record.
struct CutThenCancelled {
    const char* name;
    std::vector<std::optional<std::uint64_t>> free;
    bool limit_exceeded;
    const char* line;
};

class CancelledAfterACut : public RunOutcome, public ::testing::WithParamInterface<CutThenCancelled> {};

TEST_P(CancelledAfterACut, SaysTheRecordingWasCut) {
    g_limit = 51200;
    g_free = GetParam().free;
    clock.on_sleep = [this] {
        if (armed_sleeps < 0) return;
        // The write fails just before the interrupt: the run sees it only on its way out.
        if (clock.sleeps == armed_sleeps + 2) {
            g_limit_exceeded = GetParam().limit_exceeded;
            control.cancel();
        }
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(record.outcome, Outcome::cancelled);
    EXPECT_EQ(record.recording_cut_short, true);
    EXPECT_EQ(count_warnings(GetParam().line), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CancelledAfterACut,
    ::testing::Values(CutThenCancelled{"FileSizeLimit", {std::uint64_t{50} << 30}, true,
                                       "a write of the recording exceeded the file-size limit"},
                      // Full at the end's reading only.
                      CutThenCancelled{"FullDisk", {900'000, 800'000, 700'000, 0}, false,
                                       "had no room left for this user while the card stored; the recording is "
                                       "cut short"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunOutcome, FiniteFileSizeLimitIsWarnedBeforeTheCardIsOpened) {
    g_limit = 51200;
    EXPECT_EQ(run(), kExitSuccess);
    ASSERT_FALSE(status.warnings.empty());
    EXPECT_EQ(status.warnings.front(),
              "the file-size limit (ulimit -f) is 51200 bytes; a recording file that reaches it is cut short: "
              "raise the limit (ulimit -f unlimited) and run again");
    EXPECT_EQ(test::events().front(), test::warned(status.warnings.front()));
    EXPECT_EQ(record.recording_cut_short, false);
}

// The free space the run reads before the start wait, at each completion
// poll and at the end, and what it makes of them. Completion comes at the
// fourth poll: readings 1 (before the wait), 2 to 4 (polls), 5 (the end).
struct RoomCase {
    const char* name;
    std::vector<std::optional<std::uint64_t>> free;
    std::optional<bool> cut_short;
    const char* line;  // the one warning said, or nullptr
    std::optional<std::uint64_t> least;
};

class OutputRoom : public RunOutcome, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(OutputRoom, IsWatchedWhileTheCardStores) {
    g_free = GetParam().free;
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(console.lines.back(), messages::kFinished);
    EXPECT_EQ(g_free_asked, std::vector<std::string>(5, "/captures"));
    EXPECT_EQ(record.recording_cut_short, GetParam().cut_short);
    EXPECT_EQ(record.output_space.least_free_bytes, GetParam().least);
    EXPECT_EQ(record.output_space.at_end_free_bytes, GetParam().free.back());
    if (GetParam().line == nullptr) {
        EXPECT_TRUE(status.warnings.empty()) << status.warnings.front();
    } else {
        ASSERT_EQ(status.warnings.size(), 1u);
        EXPECT_NE(status.warnings.front().find(GetParam().line), std::string::npos) << status.warnings.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Room, OutputRoom,
    ::testing::Values(
        RoomCase{"Plenty", {std::uint64_t{50} << 30}, false, nullptr, std::uint64_t{50} << 30},
        // A whole recording on a small file system: 700,000 bytes left, the
        // card writing 200,000 between two looks.
        RoomCase{"LittleButAlwaysEnough", {1'500'000, 1'300'000, 1'100'000, 900'000, 700'000}, false, nullptr,
                 700'000},
        RoomCase{"FullWhileStoring",
                 {1'000'000, 500'000, 0, 0, 0},
                 true,
                 "the file system of output folder /captures had no room left for this user while the card "
                 "stored; the recording is cut short: free space or give another path, and capture again",
                 0},
        // A write that found the file system full, and the card library cut
        // its file back between two looks.
        RoomCase{"CloseToFullThenCutBack",
                 {1'000'000, 600'000, 200'000, 1'300'000, 1'300'000},
                 std::nullopt,
                 "the file system of output folder /captures came within 200000 bytes of full while the card "
                 "stored, which wrote up to 400000 bytes between two looks; the recording may be cut short: "
                 "check it, and free space or give another path before the next capture",
                 200'000},
        RoomCase{"CannotBeRead", {std::nullopt}, std::nullopt, nullptr, std::nullopt},
        // Full at the reading before the wait and freed during it: the card, armed after, found room.
        RoomCase{"FullOnlyBeforeTheArming", {0, std::uint64_t{50} << 30}, false, nullptr, std::uint64_t{50} << 30}),
    [](const auto& info) { return std::string(info.param.name); });

// Said at the poll that sees it, while the card still stores.
TEST_F(RunOutcome, FullFileSystemIsSaidBeforeTheCompletion) {
    g_free = {1'000'000, 0};
    EXPECT_EQ(run(), kExitSuccess);
    const auto warning = warning_event("had no room left for this user while the card stored");
    EXPECT_EQ(count_warnings("had no room left"), 1);
    EXPECT_LT(warning, event(test::kStored));
}

// A limit whose SIGXFSZ the card library keeps for itself: quorcap cannot tell.
TEST_F(RunOutcome, UnwatchedFileSizeLimitCannotBeTold) {
    g_limit = 51200;
    g_limit_watched = false;
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(record.recording_cut_short, std::nullopt);
}

// Nothing stored, nothing cut: a run that never armed.
TEST_F(RunOutcome, RunNeverArmedIsNotCut) {
    g_free = {0};
    clock.on_sleep = [this] {
        if (clock.sleeps == 3) control.cancel();
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(record.recording_cut_short, false);
    EXPECT_EQ(count_warnings("no room left"), 0);
}

}  // namespace
}  // namespace quorcap::run
