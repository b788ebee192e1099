#include <gtest/gtest.h>

#include <algorithm>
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

constexpr std::int64_t kStart = 1'700'000'000;
constexpr std::int64_t kStartMs = kStart * 1000;


Events operator+(Events head, const Events& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Up to "opened", on every run that opens the device.
const Events kOpened = {said(messages::kOpening), called("c_createdevice"), called("openDev_c"), said(messages::kOpened)};
// The configuration calls for the fixture's three channels.
const Events kConfigured = {called("control_ad_para_c"), called("setStorePara"),    called("setFilePath"),
                            called("setFilePath"),       called("setFilePath"),     called("setStoreCallBack")};

class RunCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_card().reset();
        card::store_done = false;
        args.start_time = kStart;
        args.setting_a = 300;
        args.setting_b = -1;
        args.millions_a = 125;
        args.millions_b = -1;
        args.setting_c = 77;
        args.channel_count = 3;
        args.store_value = 5;
        args.file_path = "/captures/run";
        // By default the card reports completion from inside apply_datas_c.
        fake_card().on_apply = [] { fake_card().notify(true); };
    }

    int run() {
        RunContext context{console, status, clock, control};
        return run_capture(args, context, quor_card);
    }

    static std::string waiting() { return said(std::string(messages::kWaitingForStart) + format_start_stamp(kStart)); }

    // An operator's interrupt, as the platform handler delivers it.
    void interrupt() {
        control.cancel();
    }

    RunArgs args;
    RecordingConsole console;
    RecordingStatusLine status;
    RunControl control;
    FakeClock clock{kStartMs - 2000};
    card::QuorCard quor_card;
};

TEST_F(RunCaptureTest, CompletedRunReleasesTheCardBeforeSayingItFinished) {
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), shown(countdown_text(2000)), shown(countdown_text(1000)),
                                   called("apply_datas_c"), kStored, called("c_deletedevice"), kCleared,
                                   said(messages::kFinished)}));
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
    const auto deletion = fake_card().calls_to("c_deletedevice").at(0);
    EXPECT_EQ(deletion.handle, fake_card().device_handle);
    EXPECT_EQ(deletion.handle_address, &quor_card.handle);
    EXPECT_EQ(quor_card.handle, 0u);
    EXPECT_TRUE(control.card_released());
}

// A start that cannot be on time is said on stderr, right after the arming
// (nothing may stand between the wait and the arming); stdout and the exit
// status stay those of a completed run.
TEST_F(RunCaptureTest, StartAlreadyPastIsWarnedAfterArming) {
    clock = FakeClock(kStartMs + 312'417);
    EXPECT_EQ(run(), kExitSuccess);
    const std::string stamp = format_start_stamp(kStart);
    EXPECT_EQ(events(), (kOpened + kConfigured +
                            Events{waiting(), called("apply_datas_c"), kStored,
                                   warned("start time " + stamp + " had passed 312.417 s before the wait began; "
                                           "armed at once, the capture starts late"),
                                   warned("acquisition armed 312417 ms after the start second " + stamp +
                                           "; the capture starts at least one second late"),
                                   called("c_deletedevice"), said(messages::kFinished)}));
}

TEST_F(RunCaptureTest, ArmingLateAfterAStallIsWarned) {
    clock.on_sleep = [this] {
        if (clock.sleeps == 14) clock.advance(2'600);  // 600 ms before the start, stopped for 2.6 s
    };
    EXPECT_EQ(run(), kExitSuccess);
    ASSERT_EQ(status.warnings, (std::vector<std::string>{"acquisition armed 2000 ms after the start second " +
                                                         format_start_stamp(kStart) +
                                                         "; the capture starts at least one second late"}));
}

TEST_F(RunCaptureTest, ArmedJustBeforeTheStartSecondIsNoWarning) {
    clock = FakeClock(kStartMs - 1);
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_TRUE(status.warnings.empty()) << status.warnings.front();
}

TEST_F(RunCaptureTest, UnsynchronizedClockIsWarnedOnceBeforeTheWait) {
    clock.unsynchronized = "the system clock is not synchronized";
    EXPECT_EQ(run(), kExitSuccess);
    const Events all = events();
    EXPECT_EQ(std::count(all.begin(), all.end(), warned(clock.unsynchronized)), 1);
    EXPECT_EQ(Events(all.begin() + 10, all.begin() + 12), (Events{warned(clock.unsynchronized), waiting()}));
}

TEST_F(RunCaptureTest, AcquisitionIsArmedInsideTheLeadWindow) {
    fake_card().on_apply = [this] {
        const std::int64_t lead = kStartMs - clock.now_ms();
        EXPECT_GT(lead, 400 - 1);
        EXPECT_LT(lead, kStartLeadMs);
        fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 16);
}

TEST_F(RunCaptureTest, OpenFailurePrintsTheFailureAndReleasesNothing) {
    fake_card().open_result = 5;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (Events{said(messages::kOpening), called("c_createdevice"), called("openDev_c"),
                                said(messages::kOpenFailed)}));
}

TEST_F(RunCaptureTest, InterruptDoesNotChangeAFailedOpen) {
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
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RunCaptureTest, InterruptBeforeConfigurationReleasesTheOpenDevice) {
    interrupt();
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(events(), (kOpened + Events{called("c_deletedevice"), said(messages::kCancelled)}));
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(control.card_released());
}

TEST_F(RunCaptureTest, InterruptDuringTheStartWaitReleasesTheCardWithoutAcquiring) {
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
    bool report_while_configuring;             // "finished" from inside setStoreCallBack
    std::optional<bool> report_inside_apply;   // a report from inside apply_datas_c
    std::vector<std::pair<int, bool>> after_sleep;  // reports after the given sleep
    int sleeps;                                // sleeps the whole run takes
};

void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.name; }

class CompletionTiming : public RunCaptureTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTiming, RunEndsAtTheFirstFinishedReportAfterApply) {
    const CompletionCase& c = GetParam();
    clock = FakeClock(kStartMs + c.clock_offset_ms);
    fake_card().on_set_callback = nullptr;
    if (c.report_while_configuring) fake_card().on_set_callback = [] { fake_card().notify(true); };
    fake_card().on_apply = nullptr;
    if (c.report_inside_apply) fake_card().on_apply = [f = *c.report_inside_apply] { fake_card().notify(f); };
    clock.on_sleep = [this, &c] {
        for (const auto& [sleep, finished] : c.after_sleep) {
            if (clock.sleeps == sleep) fake_card().notify(finished);
        }
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    EXPECT_EQ(events().back(), said(messages::kFinished));
}

const CompletionCase kCompletionCases[] = {
    {"InsideApplyNeedsNoSleep", 60'000, false, true, {}, 0},
    {"WhileConfiguringDoesNotCount", 60'000, true, std::nullopt, {{4, true}}, 4},
    {"NotFinishedKeepsWaiting", 60'000, false, false, {{2, false}, {5, false}, {7, true}}, 7},
    {"FinishedThenNotFinishedStillEnds", 60'000, false, std::nullopt, {{3, true}, {3, false}}, 3},
    {"DuringTheStartWaitDoesNotCount", -3'000, false, std::nullopt, {{5, true}, {29, true}}, 29},
    {"AfterAStartWaitInsideApply", -2'000, false, true, {}, 16},
};

INSTANTIATE_TEST_SUITE_P(Reports, CompletionTiming, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Progress, TextsShowWholeSeconds) {
    EXPECT_EQ(format_duration(0), "00:00:00");
    EXPECT_EQ(format_duration(3723), "01:02:03");
    EXPECT_EQ(format_duration(360'000), "100:00:00");
    EXPECT_EQ(format_duration(-5), "00:00:00");
    EXPECT_EQ(countdown_text(1), "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 00:00:01");  // 距开始, rounded up
    EXPECT_EQ(countdown_text(3'723'000), "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b 01:02:03");
    EXPECT_EQ(acquiring_text(12'999), "\xe9\x87\x87\xe9\x9b\x86\xe4\xb8\xad 00:00:12");  // 采集中
}

}  // namespace
}  // namespace quorcap::run
