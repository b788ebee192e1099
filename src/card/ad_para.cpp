/*
 * Builds the card's parameter record from settings, scaling the two values given in millions to
 * whole units.
 */
#include "card/ad_para.h"

namespace quorcap::card {

std::uint64_t scale_millions(double millions) {
    // Through int64 first, so a negative product, e.g. -1.5 giving -1500000, converts with defined
    // behaviour.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(millions * 1'000'000.0));
}

AdPara make_ad_para(const AcquisitionSettings& settings) {
    AdPara para{};
    para.head_zero = 0;
    para.scaled_b = scale_millions(settings.millions_b);
    para.scaled_a = scale_millions(settings.millions_a);
    para.flag_one = 1;
    para.setting_b = static_cast<std::uint8_t>(settings.setting_b);
    para.setting_a = static_cast<std::uint8_t>(settings.setting_a);
    para.flag_zero = 0;
    para.setting_c = settings.setting_c;
    return para;
}

}  // namespace quorcap::card
