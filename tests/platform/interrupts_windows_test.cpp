#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "counting_interrupt_target.h"
#include "platform/interrupts.h"
#include "platform/windows/interrupts.h"

namespace quorcap::platform {
namespace {

using test::CountingInterruptTarget;

bool wait_for(const std::atomic<int>& count, int value) {
    for (int waited = 0; waited < 2000; waited += 10) {
        if (count.load() == value) return true;
        Sleep(10);
    }
    return false;
}

// The handler as Windows calls it, event by event. The policy behind it is
// process-wide, so each case is a ctest run of its own; the target is static, as
// the run's is, because a handler thread may still read it as the test ends.
TEST(WindowsInterrupt, FirstInterruptCancelsRepeatsWhileReleasingDoNothing) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    EXPECT_FALSE(on_console_event(CTRL_LOGOFF_EVENT)) << "a logoff is not an interrupt of this run";
    EXPECT_EQ(target.cancels, 0);

    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);  // the run's release
        target.released = true;
    });
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
    run.join();
    EXPECT_EQ(target.cancels, 1);
    EXPECT_TRUE(on_console_event(CTRL_BREAK_EVENT)) << "a repeat must not end the process";
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
    EXPECT_EQ(target.cancels, 1);
    EXPECT_TRUE(wait_for_wake(20'000'000'000)) << "the interrupt must end the run's sleep";
}

// Closing the console window: Windows ends the process when the handler
// returns, so the handler holds on until the run has released the card.
TEST(WindowsInterrupt, ClosingTheConsoleWaitsForTheRelease) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);
        target.released = true;
    });
    EXPECT_TRUE(on_console_event(CTRL_CLOSE_EVENT));
    EXPECT_TRUE(target.released) << "returned before the card was released";
    run.join();
}

// A clock each look at the release moves on: the grace period passes at once.
std::atomic<std::int64_t> g_fake_ms{1'000'000};
std::int64_t fake_now() { return g_fake_ms.load(); }
void fake_pause(int ms) { g_fake_ms += ms; }

// A card library call that never returns: after the grace period the handler
// says so, and the next interrupt is left to the default handler, which ends
// the process.
TEST(WindowsInterrupt, ACardHeldPastTheGracePeriodLetsTheNextInterruptEndTheProcess) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target, InterruptTiming{fake_now, fake_pause, kForceQuitAfterMs});
    const std::int64_t interrupted_at = fake_now();
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));  // returns after the grace period
    EXPECT_GE(fake_now() - interrupted_at, kForceQuitAfterMs) << "the grace period was not waited";
    EXPECT_FALSE(on_console_event(CTRL_C_EVENT));
}

// Ctrl+C sent to this process's own console reaches the handler on a thread of
// its own and wakes the sleeping main thread.
TEST(WindowsInterrupt, CtrlCCancelsAndWakesTheSleep) {
    if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console to send Ctrl+C through";
    static CountingInterruptTarget target;
    target.released = true;  // so the handler returns at once
    install_interrupt_handlers(target);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_TRUE(wait_for_wake(20'000'000'000));
    EXPECT_EQ(target.cancels, 1);
}

}  // namespace
}  // namespace quorcap::platform
