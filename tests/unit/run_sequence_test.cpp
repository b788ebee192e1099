/*
 * Drives run_capture end to end against a fake card library, a fake clock, a recording console and
 * a recording status line, all writing into one shared log that events() returns in order.
 * RunCaptureTest resets the fake card and card::store_done, which outlive a single test, then
 * tests adjust card results, the on_apply and on_sleep hooks or the clock start before calling
 * run(), and compare the log, the warnings or the console lines. Parameterized suites cover late
 * arming, when completion is reported, non-zero card answers, exceptions from each card call and a
 * failed release. The Progress tests check the status line texts and when they are redrawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events.h"
#include "fake_card.h"
#include "fake_clock.h"
#include "run/messages.h"
#include "run/progress.h"
#include "recording_console.h"
#include "recording_status_line.h"
#include "run/run_sequence.h"
#include "run/start_schedule.h"
#include "card/store_event.h"

namespace quorcap::run {
namespace {

using test::called;
using test::events;
using test::kCleared;
using test::kStored;
using test::said;
using test::warned;
using test::shown;
using test::fake_card;
using test::FakeClock;
using test::RecordingConsole;
using test::RecordingStatusLine;
using Events = std::vector<std::string>;

// The start time in seconds; kStartMs is the same instant in the milliseconds the fake clock
// counts.
constexpr std::int64_t kStart = 1'700'000'000;
constexpr std::int64_t kStartMs = kStart * 1000;

// What the output folder check finds, set by each test (usable by default).
platform::OutputFolder g_output_folder;
platform::OutputFolder inspected_output_folder(const std::string&) { return g_output_folder; }
// No file-size limit and room to spare, whatever the machine running the tests has.
platform::FileSizeFacts no_file_size_limit() { return {}; }
// 1 << 40 bytes free and available, far more than any capture in these tests needs.
platform::SpaceReading ample_space(const std::string&) {
    platform::SpaceReading reading;
    reading.read = true;
    reading.free_bytes = reading.available_bytes = std::uint64_t{1} << 40;
    return reading;
}


// Takes head by value so the lists of expected events can be chained with + without changing the
// shared constants.
Events operator+(Events head, const Events& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Up to "opened", on every run that opens the device.
const Events kOpened = {said(messages::kOpening), called("c_createdevice"), called("openDev_c"), said(messages::kOpened)};
// The configuration calls for the fixture's three channels.
const Events kConfigured = {called("control_ad_para_c"), called("setStorePara"),    called("setFilePath"),
                            called("setFilePath"),       called("setFilePath"),     called("setStoreCallBack")};

// Shared setup for run_capture: three channels (hence three setFilePath calls in kConfigured), a
// start at kStart and a clock 2 s before it.
class RunCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake card is shared by every test, so calls, results and hooks from the previous
        // test are cleared first.
        fake_card().reset();
        card::store_done = false;
        g_output_folder = {};
        args.start_time = kStart;
        args.settings.setting_a = 300;
        args.settings.setting_b = -1;
        args.settings.millions_a = 125;
        args.settings.millions_b = -1;
        args.settings.setting_c = 77;
        args.channel_count = 3;
        args.store_value = 5;
        args.file_path = "/captures/run";
        // By default the card reports completion from inside apply_datas_c.
        fake_card().on_apply = [] { fake_card().notify(true); };
    }

    int run() {
        // Built fresh on each call; the file-size and free-space readers are replaced so results
        // do not depend on the machine running the tests.
        RunContext context{console, status, clock, control, inspected_output_folder};
        context.file_size_facts = no_file_size_limit;
        context.read_space = ample_space;
        return run_capture(args, context, quor_card).exit_status;
    }

    static std::string waiting() { return said(std::string(messages::kWaitingForStart) + format_start_stamp(kStart)); }

    // An operator's interrupt, as the platform handler delivers it.
    void interrupt() {
        // Only sets the cancel flag; run_capture notices it at its next check, so tests call this
        // before run() or from a hook.
        control.cancel();
    }

    RunArgs args;
    RecordingConsole console;
    RecordingStatusLine status;
    RunControl control;
    // Starting 2000 ms early, the 100 ms sleeps reach the arming point after 16 of them: 2000 - 16
    // * 100 = 400 ms before the start.
    FakeClock clock{kStartMs - 2000};
    card::QuorCard quor_card;
};

TEST_F(RunCaptureTest, CompletedRunReleasesTheCardBeforeSayingItFinished) {
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(2000)), shown(countdown_text(1000)),
                                   called("apply_datas_c"), kStored, called("c_deletedevice"), kCleared,
                                   said(messages::kFinished)}));
    // Every call after c_createdevice must get the handle c_createdevice returned.
    for (const auto& call : fake_card().calls) {
        if (call.function == "c_createdevice") continue;
        EXPECT_EQ(call.handle, fake_card().device_handle) << call.function;
    }
    EXPECT_EQ(fake_card().calls_to("apply_datas_c").at(0).ints, (std::vector<std::int64_t>{0x7}));
}

// The library resets the handle it is given; a reset of a copy would leave the
// card object holding the handle of a released device.
TEST_F(RunCaptureTest, ReleaseLetsTheLibraryResetTheCardObjectsOwnHandle) {
    ASSERT_EQ(run(), kExitSuccess);
    // handle_address shows the library was given the address of quor_card.handle itself, so its
    // reset to 0 lands in the card object.
    const auto deletion = fake_card().calls_to("c_deletedevice").at(0);
    EXPECT_EQ(deletion.handle, fake_card().device_handle);
    EXPECT_EQ(deletion.handle_address, &quor_card.handle);
    EXPECT_EQ(quor_card.handle, 0u);
    EXPECT_TRUE(control.card_released());
}

// A start that cannot be on time is said on stderr, right after the arming
// (nothing may stand between the wait and the arming), in one line; stdout and
// the exit status stay those of a completed run.
TEST_F(RunCaptureTest, StartAlreadyPastIsWarnedAfterArming) {
    // 312417 ms past the start: no countdown and no sleep before arming, and the warning prints
    // the overshoot as 312.417 s.
    clock = FakeClock(kStartMs + 312'417);
    EXPECT_EQ(run(), kExitSuccess);
    const std::string stamp = format_start_stamp(kStart);
    // The default on_apply reports completion inside the call, so kStored comes before the late
    // warning.
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), called("apply_datas_c"), kStored,
                                   warned("start time " + stamp + " had passed 312.417 s before the wait began; "
                                           "armed at once, the capture starts late"),
                                   called("c_deletedevice"), said(messages::kFinished)}));
}

// When the wait began, when apply_datas_c was called and when it returned,
// against the warnings: one line at most, both ends of a slow call named.
struct LateCase {
    const char* name;
    std::int64_t clock_offset_ms;  // clock start, relative to the start time
    std::int64_t stall_ms;         // the process stopped after the 14th sleep (600 ms before the start)
    std::int64_t apply_takes_ms;
    std::vector<std::string> warnings;  // "{stamp}" stands for the start stamp
};

// Lets gtest print the case by name instead of dumping the struct's bytes.
void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateArming : public RunCaptureTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateArming, IsSaidInOneLine) {
    const LateCase& c = GetParam();
    clock = FakeClock(kStartMs + c.clock_offset_ms);
    // Sleep 14 leaves the clock 600 ms before the start, so a stall_ms of 600 or more pushes the
    // arming past the start.
    clock.on_sleep = [this, &c] {
        if (clock.sleeps == 14) clock.advance(c.stall_ms);
    };
    // Advancing inside the call separates when apply_datas_c was called from when it returned.
    fake_card().on_apply = [this, &c] {
        clock.advance(c.apply_takes_ms);
        fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    std::vector<std::string> expected;
    for (std::string text : c.warnings) {
        // "{stamp}" is 7 characters long, replaced with the formatted start time.
        expected.push_back(text.replace(text.find("{stamp}"), 7, format_start_stamp(kStart)));
    }
    EXPECT_EQ(status.warnings, expected);
}

// Worked, from -2000: ArmedLateAfterAStall goes -600 + 2600 = +2000;
// CallReturningAtTheStartMillisecond is armed at once at -50 and returns at 0;
// SlowCallAcrossTheStartSecond is called at -400 and returns at +400;
// CallEndingBeforeTheStartSecond returns at -1 and is not warned.
const LateCase kLateCases[] = {
    {"ArmedJustBeforeTheStartSecond", -1, 0, 0, {}},
    {"WaitBeganAtTheStartMillisecond", 0, 0, 0,
     {"start time {stamp} had passed 0.000 s before the wait began; armed at once, the capture starts late"}},
    {"StartPassedAndTheCallSlowSaysOnlyTheStart", 312'417, 0, 1'500,
     {"start time {stamp} had passed 312.417 s before the wait began; armed at once, the capture starts late"}},
    {"ArmedAtTheStartMillisecond", -2'000, 600, 0,
     {"acquisition armed 0 ms after the start second {stamp}; the capture starts at least one second late"}},
    {"ArmedLateAfterAStall", -2'000, 2'600, 0,
     {"acquisition armed 2000 ms after the start second {stamp}; the capture starts at least one second late"}},
    {"CallEndingBeforeTheStartSecond", -2'000, 0, 399, {}},
    {"CallReturningAtTheStartMillisecond", -2'000, 550, 50,
     {"acquisition armed 0 ms after the start second {stamp}; the capture starts at least one second late"}},
    {"SlowCallAcrossTheStartSecond", -2'000, 0, 800,
     {"acquisition armed up to 400 ms after the start second {stamp}: apply_datas_c was called 400 ms before and "
      "returned 400 ms after; the capture may start one second late"}},
    {"SlowCallAfterAStall", -2'000, 2'600, 1'500,
     {"acquisition armed up to 3500 ms after the start second {stamp}: apply_datas_c was called 2000 ms after and "
      "returned 3500 ms after; the capture starts at least one second late"}},
};

INSTANTIATE_TEST_SUITE_P(Arming, LateArming, ::testing::ValuesIn(kLateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunCaptureTest, UnsynchronizedClockIsWarnedOnceBeforeTheWait) {
    // A non-empty text here makes the fake clock report itself unsynchronized with that text.
    clock.unsynchronized = "the system clock is not synchronized";
    EXPECT_EQ(run(), kExitSuccess);
    const Events all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), warned(clock.unsynchronized)), 1);
    // kOpened and kConfigured fill the first 10 events, so the warning is the 11th event, just
    // before the waiting line.
    EXPECT_EQ(Events(all.begin() + 10, all.begin() + 12), (Events{warned(clock.unsynchronized), waiting()}));
}

TEST_F(RunCaptureTest, AcquisitionIsArmedInsideTheLeadWindow) {
    fake_card().on_apply = [this] {
        // Checked at the moment of the call: the lead must be at least 400 ms and below
        // kStartLeadMs.
        const std::int64_t lead = kStartMs - clock.now_ms();
        EXPECT_GT(lead, 400 - 1);
        EXPECT_LT(lead, kStartLeadMs);
        fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 16);
}

TEST_F(RunCaptureTest, OpenFailurePrintsTheFailureAndReleasesNothing) {
    // Any non-zero openDev_c result is a failed open; no c_deletedevice follows it.
    fake_card().open_result = 5;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (Events{said(messages::kOpening), called("c_createdevice"), called("openDev_c"),
                                said(messages::kOpenFailed)}));
}

TEST_F(RunCaptureTest, InterruptDoesNotChangeAFailedOpen) {
    // A cancel already pending when the open fails still ends with the open-failed message, not
    // the cancelled one.
    interrupt();
    fake_card().open_result = 1;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (Events{said(messages::kOpening), called("c_createdevice"), called("openDev_c"),
                                said(messages::kOpenFailed)}));
}

TEST_F(RunCaptureTest, RejectedParametersAreReportedThenTheDeviceReleasedWithoutWaiting) {
    fake_card().control_result = 1;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + Events{called("control_ad_para_c"), said(messages::kParametersRejected),
                                         called("c_deletedevice")}));
    // Rejected parameters end the run before any wait, so the clock never sleeps.
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RunCaptureTest, InterruptBeforeConfigurationReleasesTheOpenDevice) {
    // With a cancel pending from the start, the device is opened, then released before any
    // configuration call.
    interrupt();
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + Events{called("c_deletedevice"), said(messages::kCancelled)}));
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(control.card_released());
}

// Interrupted while the card is being set up: cancelled before the start is
// announced, so no "waiting for the start" line comes before the cancel line.
TEST_F(RunCaptureTest, InterruptDuringConfigurationCancelsWithoutAnnouncingTheStart) {
    // setStoreCallBack is the last configuration call, so the cancel arrives after the whole
    // configuration and before the wait.
    fake_card().on_set_callback = [this] { interrupt(); };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + kConfigured + Events{called("c_deletedevice"), said(messages::kCancelled)}));
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(control.card_released());
}

TEST_F(RunCaptureTest, InterruptDuringTheStartWaitReleasesTheCardWithoutAcquiring) {
    // Ten sleeps take 1 s, so only the 30 s countdown is drawn before the cancel; the 29 s line
    // never appears.
    clock = FakeClock(kStartMs - 30'000);
    clock.on_sleep = [this] {
        if (clock.sleeps == 10) interrupt();
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(30'000)), called("c_deletedevice"), kCleared,
                                   said(messages::kCancelled)}));
    EXPECT_EQ(clock.sleeps, 10);
    EXPECT_TRUE(control.card_released());
}

TEST_F(RunCaptureTest, InterruptDuringTheCompletionWaitReleasesTheCard) {
    fake_card().on_apply = nullptr;  // completion never comes
    clock.on_sleep = [this] {
        // Arming comes at sleep 16, and 24 more sleeps are 2.4 s of acquiring, so the 0, 1000 and
        // 2000 ms lines are drawn.
        if (clock.sleeps == 16 + 24) interrupt();  // 16 sleeps to the start, then 2.4 s
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(2000)), shown(countdown_text(1000)),
                                   called("apply_datas_c"), shown(acquiring_text(0)), shown(acquiring_text(1000)),
                                   shown(acquiring_text(2000)), called("c_deletedevice"), kCleared,
                                   said(messages::kCancelled)}));
    EXPECT_TRUE(control.card_released());
}

// A report of storing complete that comes before acquisition starts belongs to
// nothing this run started: the run must keep waiting for the one after.
TEST_F(RunCaptureTest, CompletionReportedDuringTheStartWaitDoesNotEndTheRun) {
    // 3000 - 26 * 100 = 400 ms before the start, so arming comes at sleep 26; the report at sleep
    // 5 is logged but ignored.
    clock = FakeClock(kStartMs - 3000);
    fake_card().on_apply = nullptr;
    clock.on_sleep = [this] {
        if (clock.sleeps == 5 || clock.sleeps == 26 + 3) fake_card().notify(true);  // 26 sleeps to the start
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(3000)), kStored, shown(countdown_text(2000)),
                                   shown(countdown_text(1000)), called("apply_datas_c"), shown(acquiring_text(0)),
                                   kStored, called("c_deletedevice"), kCleared, said(messages::kFinished)}));
}

TEST_F(RunCaptureTest, StatusLineCountsDownThenUpAndIsClearedBeforeEachMessage) {
    clock = FakeClock(kStartMs - 3'000);
    fake_card().on_apply = nullptr;
    // 2.1 s after arming, so acquiring lines for 0, 1 and 2 s are drawn and then cleared with "".
    clock.on_sleep = [this] {
        if (clock.sleeps == 26 + 21) fake_card().notify(true);  // 26 sleeps to the start, then 2.1 s
    };
    ASSERT_EQ(run(), kExitSuccess);
    EXPECT_EQ(status.events, (std::vector<std::string>{countdown_text(3000), countdown_text(2000),
                                                       countdown_text(1000), acquiring_text(0),
                                                       acquiring_text(1000), acquiring_text(2000), ""}));
}

// When the card reports, and what it reports, against how long the run polls.
struct CompletionCase {
    const char* name;
    std::int64_t clock_offset_ms;              // clock start, relative to the start time
    std::optional<bool> report_inside_apply;   // a report from inside apply_datas_c
    std::vector<std::pair<int, bool>> after_sleep;  // reports after the given sleep
    int sleeps;                                // sleeps the whole run takes
};

void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.name; }

class CompletionTiming : public RunCaptureTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTiming, RunEndsAtTheFirstFinishedReportAfterApply) {
    const CompletionCase& c = GetParam();
    clock = FakeClock(kStartMs + c.clock_offset_ms);
    fake_card().on_apply = nullptr;
    // The bool is copied into the hook, so it does not depend on the parameter's lifetime.
    if (c.report_inside_apply) fake_card().on_apply = [f = *c.report_inside_apply] { fake_card().notify(f); };
    // Captures c by reference; GetParam's value outlives the run.
    clock.on_sleep = [this, &c] {
        for (const auto& [sleep, finished] : c.after_sleep) {
            if (clock.sleeps == sleep) fake_card().notify(finished);
        }
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    EXPECT_EQ(events().back(), said(messages::kFinished));
}

// FinishedThenNotFinishedStillEnds: both reports come at sleep 3, and the false that follows the
// true does not undo the end; NotFinishedKeepsWaiting ignores the false reports at sleeps 2 and 5.
const CompletionCase kCompletionCases[] = {
    {"InsideApplyNeedsNoSleep", 60'000, true, {}, 0},
    {"NotFinishedKeepsWaiting", 60'000, false, {{2, false}, {5, false}, {7, true}}, 7},
    {"FinishedThenNotFinishedStillEnds", 60'000, std::nullopt, {{3, true}, {3, false}}, 3},
    {"AfterAStartWaitInsideApply", -2'000, true, {}, 16},
};

INSTANTIATE_TEST_SUITE_P(Reports, CompletionTiming, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the card library answers, against the lines said on stderr. stdout and
// the exit status keep the meaning of a completed run.
struct CardAnswerCase {
    const char* name;
    // Sets the fake card's results before the run; the card still completes through the default
    // on_apply.
    std::function<void()> answer;
    std::vector<std::string> warnings;
};

void PrintTo(const CardAnswerCase& c, std::ostream* out) { *out << c.name; }

class CardAnswers : public RunCaptureTest, public ::testing::WithParamInterface<CardAnswerCase> {};

TEST_P(CardAnswers, EachFailedCallIsOneLine) {
    GetParam().answer();
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(status.warnings, GetParam().warnings);
    EXPECT_EQ(console.lines.back(), messages::kFinished);
}

// Suffix of the setStoreCallBack warning, kept apart so the expected text stays readable.
const std::string kNoCompletion =
    "; completion may never be reported: if the run does not end after the capture, stop it with Ctrl+C";

// Each non-zero answer gives one warning, one per channel for setFilePath, while the run still
// ends with the finished message.
INSTANTIATE_TEST_SUITE_P(
    Results, CardAnswers,
    ::testing::Values(
        CardAnswerCase{"AllZero", [] {}, {}},
        CardAnswerCase{"StoreParametersRefused", [] { fake_card().store_para_result = 4; },
                       {"card library: setStorePara returned 4; the store settings may not be in effect, the "
                        "recording may not be stored as asked"}},
        CardAnswerCase{"OnePathRefused", [] { fake_card().file_path_results = {{1, 3}}; },
                       {"card library: setFilePath returned 3 for channel 1; that channel may not be recorded"}},
        CardAnswerCase{"EveryPathRefused", [] { fake_card().file_path_results = {{0, -1}, {1, 1}, {2, 7}}; },
                       {"card library: setFilePath returned -1 for channel 0; that channel may not be recorded",
                        "card library: setFilePath returned 1 for channel 1; that channel may not be recorded",
                        "card library: setFilePath returned 7 for channel 2; that channel may not be recorded"}},
        CardAnswerCase{"CallbackRefused", [] { fake_card().callback_result = 1; },
                       {"card library: setStoreCallBack returned 1" + kNoCompletion}}),
    [](const auto& info) { return std::string(info.param.name); });

// The card may still report completion: the run says at once that acquisition
// may not have started, and keeps waiting.
TEST_F(RunCaptureTest, ApplyReturningNonZeroIsSaidAtOnceAndTheWaitGoesOn) {
    fake_card().apply_result = 2;
    fake_card().on_apply = nullptr;
    // With apply_datas_c answering 2, completion two sleeps after arming still ends the run as
    // completed.
    clock.on_sleep = [this] {
        if (clock.sleeps == 16 + 2) fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    const std::string warning = "card library: apply_datas_c returned 2; acquisition may not have started, still "
                                "waiting for completion: if none comes, stop the run with Ctrl+C";
    // The warning comes right after the apply call, before the first acquiring line.
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(2000)), shown(countdown_text(1000)),
                                   called("apply_datas_c"), warned(warning), shown(acquiring_text(0)), kStored,
                                   called("c_deletedevice"), kCleared, said(messages::kFinished)}));
}

// An exception out of a card library call ends the run: the card released if it
// was held (exactly once), one line naming the call, exit 1, no closing message.
struct ThrowCase {
    // function names the call that throws; opened says whether the card was held by then; messages
    // are the console lines printed before the throw.
    const char* function;
    bool opened;
    std::vector<std::string> messages;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.function; }

class CardLibraryThrows : public RunCaptureTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(CardLibraryThrows, ReleasesTheCardAndSaysWhichCall) {
    const ThrowCase& c = GetParam();
    fake_card().throw_in = c.function;
    EXPECT_EQ(run(), kExitFailure);
    const std::string function = c.function;
    // c_deletedevice throwing leaves the release in doubt; an earlier throw while the card is held
    // gets a release first; a throw before the card is held has nothing to release.
    const std::string outcome = function == "c_deletedevice" ? "the card may not be released"
                                : c.opened                   ? "the card was released"
                                                             : "the card was not held";
    EXPECT_EQ(status.warnings,
              (std::vector<std::string>{"card library: " + function + " threw: " + function +
                                        " failed inside the fake card; " + outcome +
                                        " and the run ended: check the card and its library, then run again"}));
    // The release happens once at most, even when c_deletedevice itself is the call that throws.
    EXPECT_EQ(fake_card().calls_to("c_deletedevice").size(), c.opened ? 1u : 0u);
    if (c.opened) {
        // Released before the line that says so.
        EXPECT_EQ(Events(events().end() - 2, events().end() - 1), Events{called("c_deletedevice")});
    }
    EXPECT_TRUE(control.card_released());
    EXPECT_EQ(console.lines, c.messages);
}

const std::string kOpeningLine(messages::kOpening);
const std::string kOpenedLine(messages::kOpened);
// The same text as waiting(), held as a plain line to compare against console.lines.
const std::string kWaitingLine = std::string(messages::kWaitingForStart) + format_start_stamp(kStart);

// Each of the eight calls, whether the card was open when it threw, and the
// messages printed by then.
const std::vector<ThrowCase> kThrowCases{
    {"c_createdevice", false, {kOpeningLine}},
    {"openDev_c", false, {kOpeningLine}},
    {"control_ad_para_c", true, {kOpeningLine, kOpenedLine}},
    {"setStorePara", true, {kOpeningLine, kOpenedLine}},
    {"setFilePath", true, {kOpeningLine, kOpenedLine}},
    {"setStoreCallBack", true, {kOpeningLine, kOpenedLine}},
    {"apply_datas_c", true, {kOpeningLine, kOpenedLine, kWaitingLine}},
    {"c_deletedevice", true, {kOpeningLine, kOpenedLine, kWaitingLine}}};

INSTANTIATE_TEST_SUITE_P(
    Calls, CardLibraryThrows,
    ::testing::ValuesIn(kThrowCases),
    [](const auto& info) { return std::string(info.param.function); });

// c_deletedevice answered non-zero: said in one line right after the call;
// the messages and the exit status are the run's own.
struct ReleaseCase {
    const char* name;
    // Receives the fixture so a case can change the fake card or reach the cancel through
    // FailedRelease.
    std::function<void(RunCaptureTest&)> arrange;
    int exit_status;
    std::string closing;  // the last message on standard output
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class FailedRelease : public RunCaptureTest, public ::testing::WithParamInterface<ReleaseCase> {
public:
    // Makes the fixture's protected interrupt callable from an arrange lambda.
    void cancel_now() { interrupt(); }
};

const std::string kReleaseWarning =
    "card library: c_deletedevice returned 4; the card may not have been released: if the next run cannot open it, "
    "restart the station or reload the card's driver";

TEST_P(FailedRelease, IsSaidAndTheRunEndsAsItWould) {
    const ReleaseCase& c = GetParam();
    // A non-zero c_deletedevice answer, combined with each of the three ends the run can take.
    fake_card().delete_result = 4;
    c.arrange(*this);
    EXPECT_EQ(run(), c.exit_status);
    EXPECT_EQ(status.warnings, std::vector<std::string>{kReleaseWarning});
    const Events all = events();
    const auto call = std::find(all.begin(), all.end(), called("c_deletedevice"));
    ASSERT_NE(call, all.end());
    ASSERT_LT(call + 1, all.end());
    // The release warning must come right after the c_deletedevice call, before anything else is
    // logged.
    EXPECT_EQ(*(call + 1), warned(kReleaseWarning));
    EXPECT_EQ(console.lines.back(), c.closing);
    EXPECT_TRUE(control.card_released());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedRelease,
    ::testing::Values(ReleaseCase{"Completed", [](RunCaptureTest&) {}, kExitSuccess, std::string(messages::kFinished)},
                      ReleaseCase{"ParametersRejected", [](RunCaptureTest&) { fake_card().control_result = 1; },
                                  kExitFailure, std::string(messages::kParametersRejected)},
                      ReleaseCase{"Cancelled",
                                  [](RunCaptureTest& test) { static_cast<FailedRelease&>(test).cancel_now(); },
                                  kExitFailure, std::string(messages::kCancelled)}),
    [](const auto& info) { return std::string(info.param.name); });

// When an exception already ended the run, the failed release joins that one warning line instead
// of adding a second.
TEST_F(RunCaptureTest, FailedReleaseAfterAnExceptionIsPartOfItsLine) {
    fake_card().delete_result = 4;
    fake_card().throw_in = "apply_datas_c";
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(status.warnings,
              (std::vector<std::string>{"card library: apply_datas_c threw: apply_datas_c failed inside the fake card; "
                                        "c_deletedevice returned 4, the card may still be held and the run ended: "
                                        "check the card and its library, then run again"}));
}

// c_createdevice's answer, even no device (0), is what the other calls are given.
TEST_F(RunCaptureTest, DeviceHandleFromCreateIsPassedOnAsGiven) {
    // A handle of 0 from c_createdevice is still passed to openDev_c; the open then fails, so
    // nothing is released.
    fake_card().device_handle = 0;
    fake_card().open_result = 2;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(fake_card().calls_to("openDev_c").at(0).handle, 0u);
    EXPECT_EQ(console.lines, (std::vector<std::string>{kOpeningLine, std::string(messages::kOpenFailed)}));
    EXPECT_TRUE(fake_card().calls_to("c_deletedevice").empty());
}

// Reuses the same cases, changing only the kind of exception thrown.
class CardLibraryThrowsNonStandard : public CardLibraryThrows {};

// Something that is not a std::exception (`throw 42`) is named by its call too.
TEST_P(CardLibraryThrowsNonStandard, SaysWhichCall) {
    const ThrowCase& c = GetParam();
    fake_card().throw_in = c.function;
    fake_card().throw_non_standard = true;
    EXPECT_EQ(run(), kExitFailure);
    const std::string function = c.function;
    const std::string outcome = function == "c_deletedevice" ? "the card may not be released"
                                : c.opened                   ? "the card was released"
                                                             : "the card was not held";
    EXPECT_EQ(status.warnings,
              (std::vector<std::string>{"card library: " + function + " threw: an exception of unknown type; " +
                                        outcome + " and the run ended: check the card and its library, then run again"}));
    EXPECT_EQ(fake_card().calls_to("c_deletedevice").size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(control.card_released());
    EXPECT_EQ(console.lines, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CardLibraryThrowsNonStandard,
    ::testing::ValuesIn(kThrowCases),
    [](const auto& info) { return std::string(info.param.function); });

// Memory running out in quorcap itself ends the run the same way.
class ExhaustedConsole final : public platform::Console {
public:
    void write_line(std::string_view gbk_text) override {
        // Throws exactly when the waiting-for-start line is written, after the card is configured
        // and held.
        if (gbk_text.starts_with(messages::kWaitingForStart)) throw std::bad_alloc();
        test::record(said(gbk_text));
    }
};

TEST_F(RunCaptureTest, OutOfMemoryReleasesTheCardAndSaysSo) {
    ExhaustedConsole exhausted;
    // Unlike run(), this context leaves file_size_facts and read_space as RunContext sets them.
    RunContext context{exhausted, status, clock, control, inspected_output_folder};
    EXPECT_EQ(run_capture(args, context, quor_card).exit_status, kExitFailure);
    // The waiting line is never logged because write_line throws before recording it.
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{called("c_deletedevice"),
                                   warned("out of memory; the card was released and the run ended: free memory or "
                                          "raise the limit (ulimit -v), then run again")}));
    EXPECT_TRUE(control.card_released());
}

// Checked before the card is opened; a warning only, as a card library may
// create the folder itself.
TEST_F(RunCaptureTest, UnusableOutputFolderIsWarnedBeforeOpening) {
    // An absolute path: the second field, the current folder, is empty, so the warning names no
    // base folder.
    g_output_folder = {"/captures", "", "does not exist"};
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(Events(events().begin(), events().begin() + 2),
              (Events{warned("output folder /captures does not exist; the card library may not store the "
                             "recording: create the folder, make it writable or give another path"),
                      said(messages::kOpening)}));
    EXPECT_EQ(events().back(), said(messages::kFinished));
}

TEST_F(RunCaptureTest, RelativeOutputFolderIsNamedFromTheCurrentFolder) {
    // The second field is the current folder, and the warning names it as the base of the relative
    // path.
    g_output_folder = {"/home/op/sub", "/home/op", "cannot be written (Permission denied)"};
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(status.warnings,
              (std::vector<std::string>{"output folder /home/op/sub (a relative path, taken from the current folder "
                                        "/home/op) cannot be written (Permission denied); the card library may not "
                                        "store the recording: create the folder, make it writable or give another "
                                        "path"}));
}

TEST(Progress, TextsShowWholeSeconds) {
    // Hours are not wrapped at 100 and negative durations show as zero.
    EXPECT_EQ(format_duration(0), "00:00:00");
    EXPECT_EQ(format_duration(3723), "01:02:03");
    EXPECT_EQ(format_duration(360'000), "100:00:00");
    EXPECT_EQ(format_duration(-5), "00:00:00");
    EXPECT_EQ(countdown_text(1), "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 00:00:01");  // 距开始, rounded up
    EXPECT_EQ(countdown_text(3'723'000), "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 01:02:03");
    // The acquiring time rounds down: 12999 ms shows 12 s, while a countdown of 1 ms shows 1 s.
    EXPECT_EQ(acquiring_text(12'999), "\xe9\x87\x87\xe9\x9b\x86\xe4\xb8\xad 00:00:12");  // 采集中
}

// The polls come ten a second; the line is drawn again only when its second
// changes, or when a warning, a clear or another text stood in between.
TEST(Progress, TheLineIsDrawnWhenItsSecondChangesOrSomethingElseWasShown) {
    // The status line's recorder; warnings sent through the progress line do not add an event
    // here.
    test::RecordingStatusLine line;
    ProgressLine progress(line);
    // Worked: 2500 and 2100 both round up to 3 s, so only the first is drawn; 1900 shows 2 s.
    progress.show_countdown(2500);
    progress.show_countdown(2100);
    progress.show_countdown(1900);
    progress.warn("late");
    // Still 2 s, but redrawn because the warning came in between.
    progress.show_countdown(1800);
    progress.clear();
    progress.show_countdown(1700);
    progress.show_acquiring(0);
    // 999 ms is still second 0, so it is not drawn again; 1000 ms is.
    progress.show_acquiring(999);
    progress.show_acquiring(1000);
    progress.update("other");
    // Second 1 again, redrawn because "other" replaced the line in between.
    progress.show_acquiring(1500);
    EXPECT_EQ(line.events, (std::vector<std::string>{countdown_text(3000), countdown_text(2000), countdown_text(2000),
                                                     "", countdown_text(2000), acquiring_text(0), acquiring_text(1000),
                                                     "other", acquiring_text(1000)}));
}

}  // namespace
}  // namespace quorcap::run
