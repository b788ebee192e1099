#include <gtest/gtest.h>
#include <windows.h>

#include "platform/process_setup.h"

namespace quorcap::platform {
namespace {

struct PriorityCase {
    const char* name;
    DWORD before;
    DWORD during_the_run;
};

class RaisePriorityForRun : public ::testing::TestWithParam<PriorityCase> {};

// A scheduled task starts at below normal; the run lifts itself to above
// normal, never lowers a class an operator chose higher.
TEST_P(RaisePriorityForRun, LiftsTheProcessClass) {
    ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), GetParam().before));
    raise_priority_for_run();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), GetParam().during_the_run);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, RaisePriorityForRun,
    ::testing::Values(PriorityCase{"scheduled_task", BELOW_NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS},
                      PriorityCase{"idle", IDLE_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS},
                      PriorityCase{"normal", NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS},
                      PriorityCase{"above_normal", ABOVE_NORMAL_PRIORITY_CLASS, ABOVE_NORMAL_PRIORITY_CLASS},
                      PriorityCase{"high", HIGH_PRIORITY_CLASS, HIGH_PRIORITY_CLASS}),
    [](const ::testing::TestParamInfo<PriorityCase>& info) { return std::string(info.param.name); });

// The argument check splits the command line itself: loading shell32 for
// CommandLineToArgvW would bring in user32, after which Windows no longer sends
// the process the logoff and shutdown console events.
TEST(ArgumentCheck, LoadsNeitherShell32NorUser32) {
    ASSERT_EQ(GetModuleHandleW(L"user32.dll"), nullptr) << "the test program itself has loaded user32";
    const char* argv[] = {"t"};
    EXPECT_EQ(argument_lost_characters(1, argv, 0), "");
    EXPECT_EQ(forbidden_path_argument(1, argv, 0), "");
    EXPECT_EQ(GetModuleHandleW(L"shell32.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"user32.dll"), nullptr);
}

}  // namespace
}  // namespace quorcap::platform
