#pragma once

#include <cstdint>

#include "velmor_adcard.h"

namespace quorcap::card {

struct AcquisitionSettings {
    std::int32_t setting_a = 0;
    std::int32_t setting_b = 0;
    double millions_a = 0;
    double millions_b = 0;
    std::int32_t setting_c = 0;
};

// Truncated; a negative product keeps its two's-complement bits. The millions
// come from a 32-bit argument, so |product| < 2^51.
std::uint64_t scale_millions(double millions);

AdPara make_ad_para(const AcquisitionSettings& settings);

}  // namespace quorcap::card
