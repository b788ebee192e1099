#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/ad_para.h"
#include "velmor_adcard.h"

namespace quorcap::card {

// Channels the card can address: the width of the channel mask.
inline constexpr std::int32_t kMaxChannels = 32;

// Low `channel_count` bits set; 0 for no channels, all 32 for 32 or more.
std::uint32_t channel_mask_for(std::int32_t channel_count);

// A store setup call that the card library answered with a non-zero result.
struct SetupFailure {
    const char* function;
    int result;
    std::int32_t channel = -1;  // setFilePath only
};

class QuorCard final {
public:
    // Sends the parameter record; when the library accepts it, the store
    // parameters, one file path per channel and the store callback. The channel
    // mask is set either way. Returns whether the parameters were accepted; the
    // store calls that failed are kept in setup_failures.
    bool configure(std::int32_t setting_a, std::int32_t setting_b, double millions_a, double millions_b,
                   std::int32_t setting_c, std::int32_t channel_count, std::int32_t store_value,
                   const std::string& file_path);

    velmor_handle_t handle = 0;
    std::uint32_t channel_mask = 0;
    std::vector<SetupFailure> setup_failures;
};

}  // namespace quorcap::card
