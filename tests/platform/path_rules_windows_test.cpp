#include <gtest/gtest.h>

#include <string>

#include "platform/windows/path_rules.h"

namespace quorcap::platform {
namespace {

struct PathCase {
    const char* name;
    std::wstring path;
    // Matched as a substring, so the wording around the fragment may change without breaking the
    // tables.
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

// A quote before the end is named only as a forbidden character, never as the trap.
TEST(ForbiddenPathCharacters, OnlyAClosingQuoteNamesTheTrap) {
    EXPECT_EQ(forbidden_path_characters(L"C:\\a\"b").find("trailing-backslash"), std::string::npos);
}

class ForbiddenPathName : public ::testing::TestWithParam<PathCase> {};

TEST_P(ForbiddenPathName, IsNamed) {
    const std::string problem = forbidden_path_name(GetParam().path);
    if (GetParam().problem == nullptr) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

// Device names count only in the last component, in any case, taken as the part before the first
// dot with trailing spaces ignored. So prn.txt, aux.tar.gz and "NUL .dat" are refused. A folder
// named con, console, com, COM0 and COM10 all pass. COM with a superscript one is refused, and
// forward slashes split components as backslashes do. A trailing separator passes; a trailing
// space or dot is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, ForbiddenPathName,
    ::testing::Values(PathCase{"plain", L"C:\\cap\\run", nullptr},
                      PathCase{"relative", L"run", nullptr},
                      PathCase{"dot_inside", L"C:\\cap\\run.v2", nullptr},
                      PathCase{"space_inside", L"C:\\cap\\run 2", nullptr},
                      PathCase{"device_name_in_a_folder_name", L"C:\\con\\run", nullptr},
                      PathCase{"longer_than_a_device_name", L"C:\\cap\\console", nullptr},
                      PathCase{"com_without_number", L"C:\\cap\\com", nullptr},
                      PathCase{"com0", L"C:\\cap\\COM0", nullptr},
                      PathCase{"com10", L"C:\\cap\\COM10", nullptr},
                      PathCase{"trailing_separator", L"C:\\cap\\", nullptr},
                      PathCase{"empty", L"", nullptr},
                      PathCase{"trailing_space", L"C:\\cap\\run ", "ends in a space"},
                      PathCase{"trailing_dot", L"C:\\cap\\run.", "ends in a dot"},
                      PathCase{"trailing_dots", L"run..", "ends in a dot"},
                      PathCase{"con", L"C:\\cap\\CON", "ends in CON, a device name"},
                      PathCase{"nul_lower_case", L"C:\\cap\\nul", "ends in nul, a device name"},
                      PathCase{"prn_with_extension", L"C:\\cap\\prn.txt", "a device name"},
                      PathCase{"aux_with_two_extensions", L"aux.tar.gz", "a device name"},
                      PathCase{"com1", L"D:\\com1", "a device name"},
                      PathCase{"com9_with_extension", L"D:\\x\\Com9.dat", "a device name"},
                      PathCase{"lpt3", L"lpt3", "a device name"},
                      PathCase{"com_superscript_one", L"C:\\COM\u00B9", "a device name"},
                      PathCase{"device_name_then_space", L"C:\\cap\\NUL .dat", "a device name"},
                      PathCase{"forward_slash", L"C:/cap/con", "a device name"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
