#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace quorcap::platform {
namespace {

// The sleep's sources, driven by the test: each wait moves the monotonic clock
// on by what the script says of it.
struct Wait {
    std::int64_t passes_ns;  // how much of the wait goes by
    bool woken;              // ended by the interrupt's wake-up
};

std::int64_t g_now_ns = 0;
std::vector<std::int64_t> g_asked_ns;
std::vector<Wait> g_script;

std::int64_t fake_monotonic() { return g_now_ns; }
bool fake_wait(std::int64_t timeout_ns) {
    g_asked_ns.push_back(timeout_ns);
    const std::size_t step = g_asked_ns.size() - 1;
    const Wait wait = step < g_script.size() ? g_script[step] : Wait{timeout_ns, false};
    g_now_ns += wait.passes_ns < 0 ? timeout_ns : wait.passes_ns;
    return wait.woken;
}
int no_kernel_state(int*) { return -1; }

struct SleepCase {
    const char* name;
    int request_ms;
    std::vector<Wait> script;  // passes_ns -1: the whole wait
    bool interrupted;
    std::vector<std::int64_t> asked_ns;
};

class SystemClockSleep : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SystemClockSleep, WaitsOutExactlyTheRequest) {
    const SleepCase& c = GetParam();
    g_now_ns = 5'000'000'000;
    g_asked_ns.clear();
    g_script = c.script;
    SystemClock clock({fake_monotonic, fake_wait, no_kernel_state});
    EXPECT_EQ(clock.sleep_ms(c.request_ms), c.interrupted);
    EXPECT_EQ(g_asked_ns, c.asked_ns);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SystemClockSleep,
    ::testing::Values(SleepCase{"whole_poll_period", 100, {{-1, false}}, false, {100'000'000}},
                      SleepCase{"one_millisecond", 1, {{-1, false}}, false, {1'000'000}},
                      SleepCase{"nothing", 0, {}, false, {}},
                      // Another signal broke the wait off: only the rest is slept.
                      SleepCase{"resumed_after_another_signal", 100, {{30'000'000, false}, {-1, false}}, false,
                                {100'000'000, 70'000'000}},
                      SleepCase{"woken_by_an_interrupt", 100, {{10'000'000, true}}, true, {100'000'000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
