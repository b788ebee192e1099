#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "card/ad_para.h"

namespace quorcap::run {

struct RunArgs {
    std::int64_t start_time = 0;  // seconds since 1970-01-01 00:00 UTC
    card::AcquisitionSettings settings;  // arguments 2 to 6
    std::int32_t channel_count = 0;
    std::int32_t store_value = 0;
    std::string file_path;  // bytes as given
};

inline constexpr int kArgumentCount = 9;

// atoi's reading (leading blanks, one sign, digits up to the first non-digit,
// 0 when there is no number), saturating at the type's limits instead of wrapping.
std::int32_t parse_int32(std::string_view text);
std::int64_t parse_int64(std::string_view text);

// Nothing unless exactly nine arguments follow the program name.
std::optional<RunArgs> parse_run_args(int argc, const char* const* argv);

}  // namespace quorcap::run
