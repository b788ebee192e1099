#include <gtest/gtest.h>

#include <signal.h>

#include "interrupts.h"

namespace quorcap::platform {
namespace {

struct SignalCase {
    int signal_number;
    const char* name;
};

class PosixInterrupt : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PosixInterrupt, FirstSetsTheFlagsAndRestoresTheDefaultAction) {
    InterruptFlags flags;
    install_interrupt_handlers(flags);
    ASSERT_EQ(raise(GetParam().signal_number), 0);
    EXPECT_FALSE(flags.keep_waiting);
    EXPECT_TRUE(flags.stop_requested);
    struct sigaction now {};
    sigaction(GetParam().signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "a second " << GetParam().name << " must end the process";
}

INSTANTIATE_TEST_SUITE_P(Signals, PosixInterrupt,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
