#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "card/ad_para.h"

namespace quorcap::card {
namespace {

std::array<std::uint8_t, 32> bytes_of(const AdPara& para) {
    std::array<std::uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), &para, sizeof para);
    return bytes;
}

std::uint64_t u64_at(const std::array<std::uint8_t, 32>& bytes, int offset) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[offset + i];  // little-endian
    return value;
}

std::int32_t i32_at(const std::array<std::uint8_t, 32>& bytes, int offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | bytes[offset + i];
    return static_cast<std::int32_t>(value);
}

struct RecordCase {
    AcquisitionSettings settings;
    std::uint64_t scaled_a;
    std::uint64_t scaled_b;
    std::uint8_t byte_a;
    std::uint8_t byte_b;
};

class AdParaRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(AdParaRecord, LaysOutTheBytesLaterArgumentFirst) {
    const RecordCase& c = GetParam();
    const auto bytes = bytes_of(make_ad_para(c.settings));
    EXPECT_EQ(u64_at(bytes, 0), 0u);
    EXPECT_EQ(u64_at(bytes, 8), c.scaled_b);
    EXPECT_EQ(u64_at(bytes, 16), c.scaled_a);
    EXPECT_EQ(bytes[24], 1);
    EXPECT_EQ(bytes[25], c.byte_b);
    EXPECT_EQ(bytes[26], c.byte_a);
    EXPECT_EQ(bytes[27], 0);
    EXPECT_EQ(i32_at(bytes, 28), c.settings.setting_c);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AdParaRecord,
    ::testing::Values(
        RecordCase{{300, -1, 125, -1, 77}, 125'000'000u, 0xFFFFFFFFFFF0BDC0u, 44, 0xFF},
        RecordCase{{1, 2, 0, 3, -5}, 0u, 3'000'000u, 1, 2},
        RecordCase{{255, 256, 2147483647.0, -2147483648.0, INT32_MIN}, 2'147'483'647'000'000u,
                   static_cast<std::uint64_t>(-2'147'483'648'000'000LL), 255, 0},
        RecordCase{{-129, 128, 1, 1, INT32_MAX}, 1'000'000u, 1'000'000u, 0x7F, 0x80}));

}  // namespace
}  // namespace quorcap::card
