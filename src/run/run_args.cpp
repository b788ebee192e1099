/*
 * Reads the nine command-line arguments into RunArgs with an atoi-like parser that saturates
 * instead of overflowing.
 */
#include "run/run_args.h"

#include <limits>

namespace quorcap::run {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <typename Int>
Int parse_leading_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    // Only one sign is taken: for "+-5" the loop stops at the '-' after the sign and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate toward the sign so that the most negative value is reachable.
    Int value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const Int digit = static_cast<Int>(text[i] - '0');
        if (negative) {
            // Checked before multiplying. For int32, value -214748364 with digit 9 has limit
            // (-2147483648 + 9) / 10 = -214748363, truncated toward zero; the value is below it,
            // so min is returned at once. With digit 8 the limit is -214748364 and the value
            // becomes -2147483648.
            if (value < (std::numeric_limits<Int>::min() + digit) / 10) return std::numeric_limits<Int>::min();
            value = static_cast<Int>(value * 10 - digit);
        } else {
            // Upward alike: 214748364 followed by 8 returns max at once; followed by 7 it becomes
            // 2147483647.
            if (value > (std::numeric_limits<Int>::max() - digit) / 10) return std::numeric_limits<Int>::max();
            value = static_cast<Int>(value * 10 + digit);
        }
    }
    return value;
}

}  // namespace

std::int32_t parse_int32(std::string_view text) { return parse_leading_integer<std::int32_t>(text); }
std::int64_t parse_int64(std::string_view text) { return parse_leading_integer<std::int64_t>(text); }

std::optional<RunArgs> parse_run_args(int argc, const char* const* argv) {
    // Exactly the program name and nine arguments, so argv[1] to argv[9] exist.
    if (argc != kArgumentCount + 1 || argv == nullptr) return std::nullopt;
    RunArgs args;
    args.start_time = parse_int64(argv[1]);
    args.settings.setting_a = parse_int32(argv[2]);
    args.settings.setting_b = parse_int32(argv[3]);
    args.settings.millions_a = parse_int32(argv[4]);
    args.settings.millions_b = parse_int32(argv[5]);
    args.settings.setting_c = parse_int32(argv[6]);
    args.channel_count = parse_int32(argv[7]);
    args.store_value = parse_int32(argv[8]);
    args.file_path = argv[9];
    return args;
}

}  // namespace quorcap::run
