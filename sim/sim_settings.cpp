/*
 * Turns the parameter record into the simulated card's plan and checks it against the card's
 * limits, returning the first limit broken as a message, or empty text.
 */
#include "sim_settings.h"

namespace quorcap::sim {

AcquisitionPlan read_plan(const AdPara& para) {
    return {para.scaled_a, para.scaled_b, para.setting_a, para.setting_b, para.setting_c};
}

std::string plan_problem(const AcquisitionPlan& plan) {
    // A negative argument arrives as a two's-complement product: far above any limit.
    if (plan.sample_rate == 0) return "sample rate is 0";
    if (plan.sample_rate > kMaxSampleRate) {
        return "sample rate " + std::to_string(plan.sample_rate) + " S/s is above the maximum " +
               std::to_string(kMaxSampleRate) + " S/s";
    }
    if (plan.samples_per_channel == 0) return "sample count is 0";
    // kMaxSamples is 4 GiB over 2 bytes per sample: 2,147,483,648 samples per channel.
    if (plan.samples_per_channel > kMaxSamples) {
        return "sample count " + std::to_string(plan.samples_per_channel) + " per channel exceeds " +
               std::to_string(kMaxSamples) + " (a data file of at most 4 GiB)";
    }
    return {};
}

}  // namespace quorcap::sim
