#include <gtest/gtest.h>

#include <string>

#include "platform/windows/path_rules.h"

namespace quorcap::platform {
namespace {

struct PathCase {
    const char* name;
    std::wstring path;
    const char* problem;  // a part of the reason; nullptr: allowed
};

class ForbiddenPathCharacters : public ::testing::TestWithParam<PathCase> {};

TEST_P(ForbiddenPathCharacters, AreNamed) {
    const std::string problem = forbidden_path_characters(GetParam().path);
    if (GetParam().problem == nullptr) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ForbiddenPathCharacters,
    ::testing::Values(PathCase{"drive_path", L"C:\\cap dir\\run", nullptr},
                      PathCase{"relative", L"run", nullptr},
                      PathCase{"unc", L"\\\\server\\share\\run", nullptr},
                      PathCase{"long_path_prefix", L"\\\\?\\C:\\cap\\run", nullptr},
                      PathCase{"device_prefix", L"\\\\.\\C:\\cap\\run", nullptr},
                      PathCase{"chinese", L"D:\\\u6570\u636e\\run", nullptr},
                      PathCase{"empty", L"", nullptr},
                      PathCase{"trailing_backslash_trap", L"C:\\cap dir\"", "trailing-backslash trap"},
                      PathCase{"quote_inside", L"C:\\a\"b", "holds '\"'"},
                      PathCase{"less", L"C:\\a<b", "holds '<'"},
                      PathCase{"greater", L"C:\\a>b", "holds '>'"},
                      PathCase{"pipe", L"C:\\a|b", "holds '|'"},
                      PathCase{"question_mark", L"C:\\run?", "holds '?'"},
                      PathCase{"star", L"C:\\run*", "holds '*'"},
                      PathCase{"tab", L"C:\\a\tb", "the control character 9"},
                      PathCase{"newline", L"C:\\a\nb", "the control character 10"},
                      PathCase{"stream_colon", L"C:\\run:x", "holds ':'"},
                      PathCase{"colon_without_drive_letter", L"1:\\run", "holds ':'"},
                      PathCase{"drive_colon_after_prefix_only_once", L"\\\\?\\C:\\a:b", "holds ':'"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(ForbiddenPathCharacters, OnlyAClosingQuoteNamesTheTrap) {
    EXPECT_EQ(forbidden_path_characters(L"C:\\a\"b").find("trailing-backslash"), std::string::npos);
}

}  // namespace
}  // namespace quorcap::platform
