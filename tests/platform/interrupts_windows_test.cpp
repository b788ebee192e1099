#include <gtest/gtest.h>

#include <windows.h>

#include "interrupts.h"

namespace quorcap::platform {
namespace {

bool wait_for(const std::atomic<bool>& flag, bool value) {
    for (int waited = 0; waited < 2000; waited += 10) {
        if (flag.load() == value) return true;
        Sleep(10);
    }
    return false;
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
