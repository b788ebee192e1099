#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "card/card_call.h"
#include "card/device_lease.h"
#include "fake_card.h"

namespace quorcap::card {
namespace {

using test::fake_card;

// How a lease ends, against what the card library and the run are told.
struct LeaseCase {
    const char* name;
    int open_result;
    bool released_by_hand;       // release() before the lease goes
    bool leaves_by_exception;    // the scope is left by an exception
    std::vector<std::string> calls;
};

void PrintTo(const LeaseCase& c, std::ostream* out) { *out << c.name; }

class DeviceLeaseTest : public ::testing::TestWithParam<LeaseCase> {
protected:
    void SetUp() override { fake_card().reset(); }
};

TEST_P(DeviceLeaseTest, ReleasesAHeldDeviceOnceAndSaysSoOnce) {
    const LeaseCase& c = GetParam();
    fake_card().open_result = c.open_result;
    QuorCard card;
    int told = 0;
    std::optional<bool> held_told;
    try {
        DeviceLease lease(card, [&] {
            ++told;
            held_told = fake_card().calls_to("c_deletedevice").size() == 1;
        });
        EXPECT_EQ(lease.open(), c.open_result == 0);
        if (c.released_by_hand) lease.release();
        if (c.leaves_by_exception) throw std::runtime_error("the run ended early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fake_card().functions(), c.calls);
    EXPECT_EQ(told, 1);
    // Told after c_deletedevice, never before.
    EXPECT_EQ(held_told, c.open_result == 0);
    EXPECT_EQ(card.handle, c.open_result == 0 ? 0u : fake_card().device_handle);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DeviceLeaseTest,
    ::testing::Values(
        LeaseCase{"ReleasedByHand", 0, true, false, {"c_createdevice", "openDev_c", "c_deletedevice"}},
        LeaseCase{"LeftInScope", 0, false, false, {"c_createdevice", "openDev_c", "c_deletedevice"}},
        LeaseCase{"LeftByAnException", 0, false, true, {"c_createdevice", "openDev_c", "c_deletedevice"}},
        LeaseCase{"ReleasedThenLeftByAnException", 0, true, true, {"c_createdevice", "openDev_c", "c_deletedevice"}},
        LeaseCase{"OpenFailed", 4, false, false, {"c_createdevice", "openDev_c"}},
        LeaseCase{"OpenFailedThenReleased", 4, true, true, {"c_createdevice", "openDev_c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceLease, ReleaseThatThrowsNamesTheCallAndStillCountsAsReleased) {
    fake_card().reset();
    fake_card().throw_in = "c_deletedevice";
    QuorCard card;
    int told = 0;
    DeviceLease lease(card, [&] { ++told; });
    ASSERT_TRUE(lease.open());
    try {
        lease.release();
        ADD_FAILURE() << "the exception out of c_deletedevice was lost";
    } catch (const CardLibraryError& error) {
        EXPECT_EQ(error.function(), "c_deletedevice");
    }
    EXPECT_FALSE(lease.held());
    lease.release();
    EXPECT_EQ(fake_card().calls_to("c_deletedevice").size(), 1u);
    EXPECT_EQ(told, 1);
}

// c_deletedevice's answer reaches the run; nothing held answers 0.
TEST(DeviceLease, ReleaseReturnsWhatTheCardLibraryAnswered) {
    fake_card().reset();
    fake_card().delete_result = 6;
    QuorCard card;
    int told = 0;
    DeviceLease lease(card, [&] { ++told; });
    ASSERT_TRUE(lease.open());
    EXPECT_EQ(lease.release(), 6);
    EXPECT_FALSE(lease.held());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(lease.release(), 0);
    EXPECT_EQ(fake_card().calls_to("c_deletedevice").size(), 1u);
}

}  // namespace
}  // namespace quorcap::card
