#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "interrupts.h"
#include "interrupts_windows.h"

namespace quorcap::platform {
namespace {

bool wait_for(const std::atomic<bool>& flag, bool value) {
    for (int waited = 0; waited < 2000; waited += 10) {
        if (flag.load() == value) return true;
        Sleep(10);
    }
    return false;
}

// The handler as Windows calls it, event by event (Wine cannot deliver console
// events to a process without a console).
TEST(WindowsInterrupt, FirstInterruptSetsTheFlagsASecondIsLeftToWindows) {
    InterruptFlags flags;
    install_interrupt_handlers(flags);
    EXPECT_FALSE(on_console_event(CTRL_LOGOFF_EVENT)) << "a logoff is not an interrupt of this run";
    EXPECT_TRUE(flags.keep_waiting);
    EXPECT_FALSE(flags.stop_requested);

    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
    EXPECT_FALSE(flags.keep_waiting);
    EXPECT_TRUE(flags.stop_requested);
    EXPECT_FALSE(on_console_event(CTRL_BREAK_EVENT)) << "the default handler must end the process";
}

// Closing the console window: Windows ends the process when the handler
// returns, so the handler holds on until the run has released the card.
TEST(WindowsInterrupt, ClosingTheConsoleWaitsForTheRelease) {
    InterruptFlags flags;
    install_interrupt_handlers(flags);
    std::thread run([&] {
        ASSERT_TRUE(wait_for(flags.stop_requested, true));
        Sleep(200);  // the run's poll period and the release
        flags.run_finished = true;
    });
    EXPECT_TRUE(on_console_event(CTRL_CLOSE_EVENT));
    EXPECT_TRUE(flags.run_finished) << "returned before the card was released";
    run.join();
}

// Ctrl+C sent to this process's own console reaches the handler on a thread of
// its own; the second one is left to the default handler (which ends the
// process), so it is not sent here.
TEST(WindowsInterrupt, CtrlCSetsTheFlags) {
    if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console to send Ctrl+C through";
    InterruptFlags flags;
    install_interrupt_handlers(flags);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_TRUE(wait_for(flags.stop_requested, true));
    EXPECT_FALSE(flags.keep_waiting);
}

}  // namespace
}  // namespace quorcap::platform
