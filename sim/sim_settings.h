#pragma once

#include <cstdint>
#include <string>

#include "velmor_adcard.h"

namespace quorcap::sim {

// What the simulated card can do.
inline constexpr std::uint64_t kMaxSampleRate = 20'000'000;             // samples per second per channel
inline constexpr std::uint64_t kMaxDataFileBytes = 4ull * 1024 * 1024 * 1024;  // one channel's data file
inline constexpr std::uint64_t kBytesPerSample = 2;                      // ri16_le
inline constexpr std::uint64_t kMaxSamples = kMaxDataFileBytes / kBytesPerSample;

// The parameter record as the simulated card reads it.
struct AcquisitionPlan {
    std::uint64_t sample_rate = 0;          // scaled_a: samples per second per channel
    std::uint64_t samples_per_channel = 0;  // scaled_b
    std::uint8_t setting_a = 0;
    std::uint8_t setting_b = 0;
    std::int32_t setting_c = 0;
};

AcquisitionPlan read_plan(const AdPara& para);

// Why the card cannot acquire this plan; empty when it can.
std::string plan_problem(const AcquisitionPlan& plan);

}  // namespace quorcap::sim
