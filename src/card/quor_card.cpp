/*
 * Sets the card up for one acquisition: the parameter record first, then the store parameters, one
 * file path per channel and the store callback. Store calls that fail are collected in
 * setup_failures rather than ending setup, so one call of configure reports all of them.
 */
#include "card/quor_card.h"

#include <algorithm>

#include "card/card_call.h"
#include "card/store_event.h"

namespace quorcap::card {

// e.g. 3 channels give (1 << 3) - 1 = 7, bits 0 to 2; 32 or more are handled apart because
// shifting a 32-bit 1 by 32 is undefined.
std::uint32_t channel_mask_for(std::int32_t channel_count) {
    if (channel_count <= 0) return 0;
    if (channel_count >= kMaxChannels) return 0xFFFFFFFFu;
    return (std::uint32_t{1} << channel_count) - 1;
}

bool QuorCard::configure(std::int32_t setting_a, std::int32_t setting_b, double millions_a,
                         double millions_b, std::int32_t setting_c, std::int32_t channel_count,
                         std::int32_t store_value, const std::string& file_path) {
    setup_failures.clear();
    const AdPara para = make_ad_para({setting_a, setting_b, millions_a, millions_b, setting_c});
    const int accepted = card_call("control_ad_para_c", [&] { return control_ad_para_c(handle, para, true); });
    // Set before the refusal check, so the mask follows channel_count whether or not the record
    // was accepted.
    channel_mask = channel_mask_for(channel_count);
    if (accepted != 0) return false;

    const int stored = card_call("setStorePara", [&] {
        return setStorePara(handle, 2, std::int64_t{store_value}, 0, std::int64_t{0}, true);
    });
    if (stored != 0) setup_failures.push_back({"setStorePara", stored});
    // Indices past the mask's width name no channel the card can acquire.
    const std::int32_t channels = std::min(channel_count, kMaxChannels);
    const int length = static_cast<int>(file_path.size());
    // Every channel is given the same path and length; only the channel index differs.
    for (std::int32_t channel = 0; channel < channels; ++channel) {
        const int set = card_call("setFilePath", [&] { return setFilePath(handle, file_path.c_str(), length, channel); });
        if (set != 0) setup_failures.push_back({"setFilePath", set, channel});
    }
    const int registered = card_call("setStoreCallBack", [&] { return setStoreCallBack(handle, &on_store_event); });
    if (registered != 0) setup_failures.push_back({"setStoreCallBack", registered});
    // True even when store calls failed: a caller must also look at setup_failures.
    return true;
}

}  // namespace quorcap::card
