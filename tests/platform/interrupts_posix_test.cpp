#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "counting_interrupt_target.h"
#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

using test::CountingInterruptTarget;

// Each case installs process-wide handlers and spends the one first interrupt,
// so it runs in a fresh child process.
class PosixInterrupt : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct SignalCase {
    int signal_number;
    const char* name;
};

class PosixSignal : public PosixInterrupt, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PosixSignal, FirstCancelsAndRepeatsWhileTheCardIsHeldDoNothing) {
    const int signal_number = GetParam().signal_number;
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            raise(signal_number);
            // A double Ctrl+C, or a second SIGHUP when the terminal closes.
            raise(signal_number);
            raise(SIGINT);
            std::exit(target.cancels == 1 ? 0 : 10 + target.cancels);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixSignal,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// nohup ignores SIGHUP, a non-interactive shell ignores SIGINT for `&` jobs:
// those stay ignored, so a logout does not cancel the capture.
TEST_F(PosixInterrupt, SignalsIgnoredAtStartStayIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            raise(SIGHUP);
            const bool hup_ignored = target.cancels == 0;
            raise(SIGTERM);
            std::exit(hup_ignored && target.cancels == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixInterrupt, AnInterruptEndsASleepAtOnceAndEveryLaterOne) {
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            const bool slept_out = !wait_for_interrupt(20);
            // Sent from another thread, as a signal may reach any thread of the process.
            std::thread sender([] {
                usleep(50'000);
                kill(getpid(), SIGTERM);
            });
            const bool woken = wait_for_interrupt(20'000);
            sender.join();
            const bool later_at_once = wait_for_interrupt(20'000);
            std::exit(slept_out && woken && later_at_once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixInterrupt, ACardStillHeldAfterTheGracePeriodIsToldHowToForceQuit) {
    // The grace period's timer is SIGALRM; raised here instead of waited for.
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            raise(SIGINT);
            raise(SIGALRM);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "press Ctrl\\+C again to force quit");
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            raise(SIGINT);
            target.released = true;
            raise(SIGALRM);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// The escape hatch for a card library call that never returns, on the real clock.
TEST_F(PosixInterrupt, ASecondInterruptPastTheGracePeriodEndsTheProcess) {
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target);
            raise(SIGINT);
            alarm(0);  // the hint is the case above
            usleep(static_cast<useconds_t>(kForceQuitAfterMs + 100) * 1000);
            raise(SIGINT);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace quorcap::platform
