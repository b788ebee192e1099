#include "card/quor_card.h"

#include <algorithm>

#include "card/store_event.h"

namespace quorcap::card {

std::uint32_t channel_mask_for(std::int32_t channel_count) {
    if (channel_count <= 0) return 0;
    if (channel_count >= kMaxChannels) return 0xFFFFFFFFu;
    return (std::uint32_t{1} << channel_count) - 1;
}

bool QuorCard::configure(std::int32_t setting_a, std::int32_t setting_b, double millions_a,
                         double millions_b, std::int32_t setting_c, std::int32_t channel_count,
                         std::int32_t store_value, const std::string& file_path) {
    const AdPara para = make_ad_para({setting_a, setting_b, millions_a, millions_b, setting_c});
    const int accepted = control_ad_para_c(handle, para, true);
    channel_mask = channel_mask_for(channel_count);
    if (accepted != 0) return false;

    setStorePara(handle, 2, std::int64_t{store_value}, 0, std::int64_t{0}, true);
    // Indices past the mask's width name no channel the card can acquire.
    const std::int32_t channels = std::min(channel_count, kMaxChannels);
    const int length = static_cast<int>(file_path.size());
    for (std::int32_t channel = 0; channel < channels; ++channel) {
        setFilePath(handle, file_path.c_str(), length, channel);
    }
    setStoreCallBack(handle, &on_store_event);
    return true;
}

}  // namespace quorcap::card
