/*
 * Tests plan_problem, which returns an empty string for a plan the card accepts and otherwise a
 * reason, and read_plan, which builds an AcquisitionPlan from an AdPara record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim_settings.h"

namespace quorcap::sim {
namespace {

struct PlanCase {
    std::uint64_t rate;
    std::uint64_t samples;
    const char* problem;  // a word the reason contains; "" when the card accepts
};

class PlanProblem : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanProblem, AcceptsWhatTheCardCanDo) {
    const PlanCase& c = GetParam();
    AcquisitionPlan plan;
    plan.sample_rate = c.rate;
    plan.samples_per_channel = c.samples;
    const std::string problem = plan_problem(plan);
    if (std::string(c.problem).empty()) {
        EXPECT_EQ(problem, "");
    } else {
        // A substring match lets the wording around the key phrase change.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanProblem,
    ::testing::Values(PlanCase{1'000'000, 2'000'000, ""}, PlanCase{kMaxSampleRate, kMaxSamples, ""},
                      PlanCase{0, 1'000'000, "rate is 0"}, PlanCase{kMaxSampleRate + 1, 1, "above the maximum"},
                      PlanCase{1'000'000, 0, "count is 0"}, PlanCase{1'000'000, kMaxSamples + 1, "4 GiB"},
                      // A negative argument, -1 million, as the record carries it.
                      PlanCase{0xFFFFFFFFFFF0BDC0u, 1'000'000, "above the maximum"},
                      PlanCase{1'000'000, 0xFFFFFFFFFFF0BDC0u, "4 GiB"}));

// scaled_a becomes the sample rate, scaled_b the sample count, and the three settings are copied
// unchanged, a negative setting_c included.
TEST(ReadPlan, RateIsScaledASamplesAreScaledB) {
    AdPara para{};
    para.scaled_a = 4'000'000;
    para.scaled_b = 2'000'000;
    para.setting_a = 7;
    para.setting_b = 9;
    para.setting_c = -3;
    const AcquisitionPlan plan = read_plan(para);
    EXPECT_EQ(plan.sample_rate, 4'000'000u);
    EXPECT_EQ(plan.samples_per_channel, 2'000'000u);
    EXPECT_EQ(plan.setting_a, 7);
    EXPECT_EQ(plan.setting_b, 9);
    EXPECT_EQ(plan.setting_c, -3);
}

}  // namespace
}  // namespace quorcap::sim
