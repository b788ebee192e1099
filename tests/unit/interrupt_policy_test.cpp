/*
 * Checks InterruptPolicy's decision for each interrupt in a sequence. One policy object lives
 * through a whole sequence, so each call sees the interrupts before it. The first interrupt
 * cancels, whether or not the card is already released. Repeats within kForceQuitAfterMs are
 * ignored. A repeat at exactly kForceQuitAfterMs, with the card still held, forces a quit. Once
 * the card is released, repeats are ignored however late they come.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

using Action = InterruptPolicy::Action;

struct Interrupt {
    std::int64_t at_ms;
    bool card_released;
    Action expected;
};

struct PolicyCase {
    const char* name;
    std::vector<Interrupt> interrupts;
};

class InterruptPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// A fresh policy for each case, fed in order: each expected action depends on the interrupts that
// came before it.
TEST_P(InterruptPolicyTest, DecidesEachInterrupt) {
    InterruptPolicy policy;
    for (const auto& interrupt : GetParam().interrupts) {
        EXPECT_EQ(policy.on_interrupt(interrupt.at_ms, interrupt.card_released), interrupt.expected)
            << "interrupt at " << interrupt.at_ms << " ms";
    }
}

// Every sequence starts here, and only offsets from it matter. For example, t0 + kForceQuitAfterMs
// - 1 is the last repeat still ignored.
constexpr std::int64_t t0 = 1'000'000;

INSTANTIATE_TEST_SUITE_P(
    Sequences, InterruptPolicyTest,
    ::testing::Values(
        PolicyCase{"first_cancels", {{t0, false, Action::cancel}}},
        // A double Ctrl+C, or SIGHUP twice when a terminal closes: the run still releases the card.
        PolicyCase{"repeats_while_releasing_do_nothing",
                   {{t0, false, Action::cancel}, {t0, false, Action::ignore}, {t0 + 50, false, Action::ignore},
                    {t0 + kForceQuitAfterMs - 1, false, Action::ignore}}},
        // A card library call that never returns: the operator can still end the process.
        PolicyCase{"held_past_the_grace_period_forces_quit",
                   {{t0, false, Action::cancel}, {t0 + 10, false, Action::ignore},
                    {t0 + kForceQuitAfterMs, false, Action::force_quit}}},
        PolicyCase{"released_card_never_forces",
                   {{t0, false, Action::cancel}, {t0 + 60'000, true, Action::ignore}}},
        PolicyCase{"released_before_the_first_still_cancels", {{t0, true, Action::cancel}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
