/*
 * Checks how the command line of a run is read. parse_int32 and parse_int64 read like atoi: they
 * skip leading whitespace, take one optional sign and then decimal digits, and stop at the first
 * other byte. They give 0 when no digit comes, and a number past either end of the type is held at
 * that end instead of wrapping. parse_run_args accepts exactly nine arguments after the program
 * name and turns each position into its own RunArgs field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "run/run_args.h"

namespace quorcap::run {
namespace {

struct Int32Case {
    const char* text;
    std::int32_t expected;
};

class ParseInt32 : public ::testing::TestWithParam<Int32Case> {};

TEST_P(ParseInt32, ReadsLikeAtoiAndSaturates) {
    EXPECT_EQ(parse_int32(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Reading stops at the first byte that is not a digit, so "3.9" gives 3 and "0x10" gives 0.
// Leading zeros stay decimal, so "007" gives 7. One past each end is held there: "2147483648"
// gives 2147483647. Leading bytes outside ASCII give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseInt32,
    ::testing::Values(Int32Case{"42", 42}, Int32Case{"  \t\n\v\f\r17", 17}, Int32Case{"+8", 8}, Int32Case{"-8", -8},
                      Int32Case{"12abc", 12}, Int32Case{"1 2", 1}, Int32Case{"3.9", 3}, Int32Case{"", 0},
                      Int32Case{"   ", 0}, Int32Case{"-", 0}, Int32Case{"+-5", 0}, Int32Case{"abc", 0},
                      Int32Case{"0x10", 0}, Int32Case{"007", 7},
                      Int32Case{"2147483647", 2147483647}, Int32Case{"2147483648", 2147483647},
                      Int32Case{"99999999999999999999999", 2147483647}, Int32Case{"-2147483648", INT32_MIN},
                      Int32Case{"-2147483649", INT32_MIN}, Int32Case{"-99999999999999999999999", INT32_MIN},
                      Int32Case{"\xb2\xc9" "5", 0}));

// Reads the same way in 64 bits, so values past the 32-bit maximum come through whole. A text with
// no digits, such as "now", gives 0.
TEST(ParseInt64, ReadsPast32BitsAndSaturatesAt64) {
    EXPECT_EQ(parse_int64("1700000000"), 1700000000);
    EXPECT_EQ(parse_int64("2147483648"), 2147483648LL);  // 2038-01-19 03:14:08 UTC
    EXPECT_EQ(parse_int64("4102444800junk"), 4102444800LL);
    EXPECT_EQ(parse_int64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_int64("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(parse_int64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_int64("-99999999999999999999999"), INT64_MIN);
    EXPECT_EQ(parse_int64("now"), 0);
}

// The vector is taken by value, so inserting the program name leaves the caller's copy untouched.
// The argv pointers point into it and stay valid through the call.
std::optional<RunArgs> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quorcap");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return parse_run_args(static_cast<int>(argv.size()), argv.data());
}

class ArgumentCount : public ::testing::TestWithParam<int> {};

// The count leaves out the program name, and every argument is "1". Only 9 parses: 8 and 10 are
// both refused.
TEST_P(ArgumentCount, OnlyNineAreAccepted) {
    const int count = GetParam();
    EXPECT_EQ(parse(std::vector<std::string>(static_cast<std::size_t>(count), "1")).has_value(), count == 9);
}

INSTANTIATE_TEST_SUITE_P(Counts, ArgumentCount, ::testing::Values(0, 1, 8, 9, 10, 100));

TEST(ParseRunArgs, ConvertsEachPositionToItsField) {
    // The nine positions are, in order: start_time, setting_a, setting_b, millions_a, millions_b,
    // setting_c, channel_count, store_value and file_path. The path is kept verbatim, with its
    // backslashes, spaces and quotes.
    const auto args = parse({"1700000000", "300", "-1", "125", "-1", "77", "3", "-1", R"(D:\data\run "1")"});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->start_time, 1700000000);
    EXPECT_EQ(args->settings.setting_a, 300);
    EXPECT_EQ(args->settings.setting_b, -1);
    EXPECT_EQ(args->settings.millions_a, 125.0);
    EXPECT_EQ(args->settings.millions_b, -1.0);
    EXPECT_EQ(args->settings.setting_c, 77);
    EXPECT_EQ(args->channel_count, 3);
    EXPECT_EQ(args->store_value, -1);
    EXPECT_EQ(args->file_path, R"(D:\data\run "1")");
}

// Millions are read as whole int32 values and then widened to double: "2.5" gives 2.0, and the
// oversized text is held at 2147483647.0. An empty path is still accepted.
TEST(ParseRunArgs, MillionsAreTakenAsWholeNumbers) {
    const auto args = parse({"0", "0", "0", "2.5", "99999999999", "0", "0", "0", ""});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->settings.millions_a, 2.0);
    EXPECT_EQ(args->settings.millions_b, 2147483647.0);
    EXPECT_EQ(args->file_path, "");
}

}  // namespace
}  // namespace quorcap::run
