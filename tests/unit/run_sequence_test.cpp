#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_card.h"
#include "fake_clock.h"
#include "messages.h"
#include "progress.h"
#include "recording_console.h"
#include "recording_status_line.h"
#include "run_sequence.h"
#include "start_schedule.h"
#include "store_event.h"

namespace quorcap::run {
namespace {

using test::fake_card;
using test::FakeClock;
using test::RecordingConsole;
using test::RecordingStatusLine;

constexpr std::int64_t kStart = 1'700'000'000;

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
        return run_capture(args, context);
    }

    std::string waiting_line() const { return std::string(messages::kWaitingForStart) + format_start_stamp(kStart); }

    // An operator's interrupt, as the platform handler delivers it.
    void interrupt() {
        control.cancel();
    }
    std::vector<std::string> expected_lines(std::initializer_list<std::string_view> texts) const {
        std::vector<std::string> lines;
        for (const auto text : texts) {
            lines.push_back(text == messages::kWaitingForStart ? waiting_line() : std::string(text));
        }
        return lines;
    }

    RunArgs args;
    RecordingConsole console;
    RecordingStatusLine status;
    RunControl control;
    FakeClock clock{kStart * 1000 - 2000};
};

TEST_F(RunCaptureTest, CompletedRunCallsTheLibraryInOrderAndPrintsFourMessages) {
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(console.lines, (std::vector<std::string>{std::string(messages::kOpening), std::string(messages::kOpened),
                                                       waiting_line(), std::string(messages::kFinished)}));
    EXPECT_EQ(fake_card().functions(),
              (std::vector<std::string>{"c_createdevice", "openDev_c", "control_ad_para_c", "setStorePara",
                                        "setFilePath", "setFilePath", "setFilePath", "setStoreCallBack",
                                        "apply_datas_c", "c_deletedevice"}));
    for (const auto& call : fake_card().calls) {
        if (call.function == "c_createdevice") continue;
        EXPECT_EQ(call.handle, fake_card().device_handle) << call.function;
    }
    EXPECT_EQ(fake_card().calls_to("apply_datas_c").at(0).ints, (std::vector<std::int64_t>{0x7}));
}

TEST_F(RunCaptureTest, AcquisitionIsArmedInsideTheLeadWindow) {
    fake_card().on_apply = [this] {
        const std::int64_t lead = kStart * 1000 - clock.now_ms();
        EXPECT_GT(lead, 400 - 1);
        EXPECT_LT(lead, kStartLeadMs);
        fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 16);
}

TEST_F(RunCaptureTest, DeleteDeviceReceivesTheAddressOfTheHandleField) {
    ASSERT_EQ(run(), kExitSuccess);
    const auto deletion = fake_card().calls_to("c_deletedevice").at(0);
    EXPECT_NE(deletion.handle_address, nullptr);
    EXPECT_EQ(deletion.handle, fake_card().device_handle);
}

TEST_F(RunCaptureTest, OpenFailurePrintsTheFailureAndReleasesNothing) {
    fake_card().open_result = 5;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{std::string(messages::kOpening), std::string(messages::kOpenFailed)}));
    EXPECT_EQ(fake_card().functions(), (std::vector<std::string>{"c_createdevice", "openDev_c"}));
}

TEST_F(RunCaptureTest, RejectedParametersReleaseTheDeviceAndFailWithoutWaiting) {
    fake_card().control_result = 1;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines, (std::vector<std::string>{std::string(messages::kOpening), std::string(messages::kOpened),
                                                       std::string(messages::kParametersRejected)}));
    EXPECT_EQ(fake_card().functions(),
              (std::vector<std::string>{"c_createdevice", "openDev_c", "control_ad_para_c", "c_deletedevice"}));
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RunCaptureTest, CompletionInsideApplyEndsTheWaitWithoutSleeping) {
    clock = FakeClock(kStart * 1000 + 60'000);  // start in the past: no start wait either
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RunCaptureTest, CompletionBeforeAcquisitionStartsDoesNotCount) {
    clock = FakeClock(kStart * 1000 + 60'000);
    fake_card().on_set_callback = [] { fake_card().notify(true); };  // spurious, during configuration
    fake_card().on_apply = nullptr;
    clock.on_sleep = [this] {
        if (clock.sleeps == 4) fake_card().notify(true);
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 4);
}

TEST_F(RunCaptureTest, NotificationsWithoutFinishedKeepTheRunWaiting) {
    clock = FakeClock(kStart * 1000 + 60'000);
    fake_card().on_apply = [] { fake_card().notify(false); };
    clock.on_sleep = [this] { fake_card().notify(clock.sleeps == 7); };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_EQ(clock.sleeps, 7);
    EXPECT_EQ(fake_card().functions().back(), "c_deletedevice");
}

TEST_F(RunCaptureTest, InterruptDuringTheStartWaitReleasesTheCardWithoutAcquiring) {
    clock = FakeClock(kStart * 1000 - 30'000);
    clock.on_sleep = [this] {
        if (clock.sleeps == 10) interrupt();
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines, expected_lines({messages::kOpening, messages::kOpened, messages::kWaitingForStart,
                                             messages::kCancelled}));
    EXPECT_EQ(fake_card().calls_to("apply_datas_c").size(), 0u);
    EXPECT_EQ(fake_card().functions().back(), "c_deletedevice");
    EXPECT_EQ(clock.sleeps, 10);
    EXPECT_TRUE(control.card_released());
}

TEST_F(RunCaptureTest, InterruptDuringTheCompletionWaitReleasesTheCard) {
    fake_card().on_apply = nullptr;  // completion never comes
    clock.on_sleep = [this] {
        if (clock.sleeps == 40) interrupt();
    };
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines, expected_lines({messages::kOpening, messages::kOpened, messages::kWaitingForStart,
                                             messages::kCancelled}));
    const auto calls = fake_card().functions();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "apply_datas_c");
    EXPECT_EQ(calls.back(), "c_deletedevice");
    EXPECT_EQ(clock.sleeps, 40);
}

TEST_F(RunCaptureTest, InterruptBeforeTheDeviceIsOpenEndsWithoutWaiting) {
    interrupt();
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines, expected_lines({messages::kOpening, messages::kOpened, messages::kCancelled}));
    EXPECT_EQ(fake_card().functions(), (std::vector<std::string>{"c_createdevice", "openDev_c", "c_deletedevice"}));
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(RunCaptureTest, InterruptDoesNotChangeAFailedOpen) {
    interrupt();
    fake_card().open_result = 1;
    EXPECT_EQ(run(), kExitFailure);
    EXPECT_EQ(console.lines, expected_lines({messages::kOpening, messages::kOpenFailed}));
    EXPECT_EQ(fake_card().functions(), (std::vector<std::string>{"c_createdevice", "openDev_c"}));
}

TEST_F(RunCaptureTest, StatusLineCountsDownThenUpAndIsClearedBeforeEachMessage) {
    clock = FakeClock(kStart * 1000 - 3'000);
    fake_card().on_apply = nullptr;
    clock.on_sleep = [this] {
        if (clock.sleeps == 26 + 21) fake_card().notify(true);  // 26 sleeps to the start, then 2.1 s
    };
    ASSERT_EQ(run(), kExitSuccess);
    EXPECT_EQ(status.events, (std::vector<std::string>{countdown_text(3000), countdown_text(2000),
                                                       countdown_text(1000), acquiring_text(0),
                                                       acquiring_text(1000), acquiring_text(2000), ""}));
}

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
