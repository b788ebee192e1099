#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_card.h"
#include "fake_clock.h"
#include "messages.h"
#include "recording_console.h"
#include "run_sequence.h"
#include "start_schedule.h"
#include "store_event.h"

namespace quorcap::run {
namespace {

using test::fake_card;
using test::FakeClock;
using test::RecordingConsole;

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

    int run() { return run_capture(args, console, clock); }

    std::string waiting_line() const { return std::string(messages::kWaitingForStart) + format_start_stamp(kStart); }

    RunArgs args;
    RecordingConsole console;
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

}  // namespace
}  // namespace quorcap::run
