// Runs once per time zone: CTest sets TZ to UTC0 or CST-8 (UTC+8), and each case
// carries the stamp expected in both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/start_schedule.h"

namespace quorcap::run {
namespace {

struct StampCase {
    std::int64_t start_time;
    const char* utc;
    const char* utc_plus_8;
};

class StampInZone : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampInZone, ShowsLocalCalendarTime) {
    const char* tz = std::getenv("TZ");
    const std::string zone = tz != nullptr ? tz : "";
    if (zone != "UTC0" && zone != "CST-8") GTEST_SKIP() << "needs TZ=UTC0 or TZ=CST-8, got '" << zone << "'";
    const StampCase& c = GetParam();
    EXPECT_EQ(format_start_stamp(c.start_time), zone == "UTC0" ? c.utc : c.utc_plus_8);
}

INSTANTIATE_TEST_SUITE_P(
    Instants, StampInZone,
    ::testing::Values(StampCase{1'700'000'000, "20231114221320", "20231115061320"},
                      StampCase{978'310'923, "20010101010203", "20010101090203"},  // single-digit fields
                      StampCase{0, "19700101000000", "19700101080000"},
                      StampCase{2'147'483'647, "20380119031407", "20380119111407"},
                      StampCase{2'147'483'648, "20380119031408", "20380119111408"},  // past 32 bits
                      StampCase{4'102'444'800, "21000101000000", "21000101080000"},
                      // The last second of year 9999 in UTC is already year 10000 at UTC+8.
                      StampCase{253'402'300'799, "99991231235959", "99991231235959"}));

}  // namespace
}  // namespace quorcap::run
