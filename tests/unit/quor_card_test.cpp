/*
 * Checks how QuorCard::configure drives the card library, through a global fake that records each
 * call. The calls come in a fixed order: the parameter record, the store parameters, one file path
 * per channel, then the store callback. Configure stops after the record if the library rejects
 * it. The channel count yields both a bit mask and the number of path calls, clamped to 0 through
 * 32.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_card.h"
#include "card/quor_card.h"
#include "card/store_event.h"

namespace quorcap::card {
namespace {

using test::fake_card;

class ConfigureTest : public ::testing::Test {
protected:
    // The fake is global, so each test starts from an empty call list. The handle set here must
    // come back on every recorded call.
    void SetUp() override {
        fake_card().reset();
        card.handle = 0xABCD;
    }
    // The fixed 125 and 77 reappear in the record as scaled_a 125'000'000 and setting_c 77.
    bool configure(std::int32_t channel_count, const std::string& path = "/data/run", std::int32_t store_value = 9) {
        return card.configure(300, -1, 125, -1, 77, channel_count, store_value, path);
    }
    QuorCard card;
};

TEST_F(ConfigureTest, SendsRecordThenStoreThenPathsThenCallback) {
    ASSERT_TRUE(configure(2));
    EXPECT_EQ(fake_card().functions(),
              (std::vector<std::string>{"control_ad_para_c", "setStorePara", "setFilePath", "setFilePath",
                                        "setStoreCallBack"}));
    for (const auto& call : fake_card().calls) EXPECT_EQ(call.handle, 0xABCDu) << call.function;

    const auto& control = fake_card().calls[0];
    EXPECT_EQ(control.ints, (std::vector<std::int64_t>{true}));
    EXPECT_EQ(control.para.scaled_a, 125'000'000u);
    EXPECT_EQ(control.para.setting_c, 77);
    // The store parameters are the channel count, the store value, two zeros and a true flag.
    EXPECT_EQ(fake_card().calls[1].ints, (std::vector<std::int64_t>{2, 9, 0, 0, true}));
    EXPECT_EQ(fake_card().calls[4].callback, &on_store_event);
}

TEST_F(ConfigureTest, StoreValueReachesTheLibrarySignExtended) {
    ASSERT_TRUE(configure(1, "p", -1));
    const auto store = fake_card().calls_to("setStorePara").at(0);
    // -1 as an int32, widened with its sign, sets all 64 bits; zero-extended it would read
    // 0x00000000FFFFFFFF.
    EXPECT_EQ(static_cast<std::uint64_t>(store.ints[1]), 0xFFFFFFFFFFFFFFFFu);
}

TEST_F(ConfigureTest, RejectedParametersStopAfterTheRecordButSetTheMask) {
    fake_card().control_result = 3;
    EXPECT_FALSE(configure(4));
    // The mask is set even when the record is rejected: four channels give 0xF.
    EXPECT_EQ(card.channel_mask, 0xFu);
    EXPECT_EQ(fake_card().functions(), (std::vector<std::string>{"control_ad_para_c"}));
}

struct ChannelCase {
    std::int32_t count;
    std::uint32_t mask;
    int path_calls;
};

class ChannelCountTest : public ConfigureTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelCountTest, MaskAndOnePathPerAddressableChannel) {
    const ChannelCase& c = GetParam();
    ASSERT_TRUE(configure(c.count, "D:\\cap\\x"));
    EXPECT_EQ(card.channel_mask, c.mask);
    const auto paths = fake_card().calls_to("setFilePath");
    ASSERT_EQ(static_cast<int>(paths.size()), c.path_calls);
    for (int i = 0; i < c.path_calls; ++i) {
        EXPECT_EQ(paths[i].path, "D:\\cap\\x");
        // Each path call carries the path's length and the channel index; D:\cap\x is 8
        // characters.
        EXPECT_EQ(paths[i].ints, (std::vector<std::int64_t>{8, i}));
    }
    // Store parameters and the callback are registered whatever the count.
    EXPECT_EQ(fake_card().calls_to("setStorePara").size(), 1u);
    EXPECT_EQ(fake_card().calls.back().function, "setStoreCallBack");
}

// Counts above 32 clamp to all 32 bits and 32 paths. Zero and negative counts, down to INT32_MIN,
// give no mask bits and no paths.
INSTANTIATE_TEST_SUITE_P(Counts, ChannelCountTest,
                         ::testing::Values(ChannelCase{0, 0x0u, 0}, ChannelCase{3, 0x7u, 3}, ChannelCase{4, 0xFu, 4},
                                           ChannelCase{31, 0x7FFFFFFFu, 31}, ChannelCase{32, 0xFFFFFFFFu, 32},
                                           ChannelCase{40, 0xFFFFFFFFu, 32},
                                           ChannelCase{2147483647, 0xFFFFFFFFu, 32}, ChannelCase{-3, 0x0u, 0},
                                           ChannelCase{INT32_MIN, 0x0u, 0}));

TEST_F(ConfigureTest, EmptyPathIsSentAsEmptyTextOfLengthZero) {
    ASSERT_TRUE(configure(2, ""));
    for (const auto& call : fake_card().calls_to("setFilePath")) {
        EXPECT_EQ(call.path, "");
        EXPECT_EQ(call.ints[0], 0);
    }
}

// on_store_event returns the flag as it stands after the event, so a later unfinished event still
// returns true.
TEST(OnStoreEvent, OnlyFinishedSetsTheFlagAndNothingClearsIt) {
    store_done = false;
    EXPECT_FALSE(on_store_event(nullptr, 1, false));
    EXPECT_FALSE(store_done);
    EXPECT_TRUE(on_store_event(nullptr, 2, true));
    EXPECT_TRUE(store_done);
    EXPECT_TRUE(on_store_event(nullptr, 3, false));
    EXPECT_TRUE(store_done);
}

}  // namespace
}  // namespace quorcap::card
