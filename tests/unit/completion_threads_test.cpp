// The store callback arrives on the card library's own thread while the run
// polls on the main thread. Run under ThreadSanitizer, these catch a flag that
// is not shared safely.
#include <gtest/gtest.h>

#include <thread>

#include "fake_card.h"
#include "fake_clock.h"
#include "recording_console.h"
#include "recording_status_line.h"
#include "run/run_sequence.h"
#include "card/store_event.h"

namespace quorcap::run {
namespace {

using test::fake_card;

class CompletionThreads : public ::testing::Test {
protected:
    void SetUp() override {
        fake_card().reset();
        card::store_done = false;
        args.start_time = 0;  // in the past: no start wait
        args.channel_count = 2;
        args.file_path = "p";
    }
    void TearDown() override {
        if (library_thread.joinable()) library_thread.join();
    }
    int run() {
        RunContext context{console, status, clock, control, [](const std::string&) { return platform::OutputFolder{}; }};
        return run_capture(args, context).exit_status;
    }

    RunArgs args;
    test::RecordingConsole console;
    test::RecordingStatusLine status;
    RunControl control;
    // Polls that only yield can outrun a thread's start by many thousands; the
    // budget still ends a wait that never ends within seconds.
    test::FakeClock clock{1'000'000, 2'000'000};
    std::thread library_thread;
};

TEST_F(CompletionThreads, ManyNotificationsFromTheLibraryThreadEndTheWaitOnlyWhenFinished) {
    std::atomic<bool> finished_sent{false};
    fake_card().on_apply = [&] {
        const auto callback = fake_card().callback;
        library_thread = std::thread([callback, &finished_sent] {
            for (int i = 0; i < 20'000; ++i) callback(nullptr, i, false);
            finished_sent = true;
            callback(nullptr, 0, true);
            for (int i = 0; i < 1'000; ++i) callback(nullptr, i, i % 2 == 0);
        });
    };
    clock.on_sleep = [&] { std::this_thread::yield(); };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_TRUE(finished_sent) << "the wait ended before the library reported completion";
}

TEST_F(CompletionThreads, CompletionReportedBeforeAcquisitionStartsDoesNotCount) {
    fake_card().on_set_callback = [&] {
        const auto callback = fake_card().callback;
        std::thread early([callback] { callback(nullptr, 0, true); });
        early.join();
    };
    // The real completion comes from the library thread three polls into the wait.
    clock.on_sleep = [&] {
        if (clock.sleeps == 3) {
            const auto callback = fake_card().callback;
            library_thread = std::thread([callback] { callback(nullptr, 0, true); });
        }
        std::this_thread::yield();
    };
    EXPECT_EQ(run(), kExitSuccess);
    EXPECT_GE(clock.sleeps, 3) << "the early report ended the completion wait";
}

}  // namespace
}  // namespace quorcap::run
