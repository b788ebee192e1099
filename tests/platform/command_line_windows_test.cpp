/*
 * Checks split_command_line against the Windows argument rules in a table of command lines. It
 * also checks that runtime_arguments returns the same arguments, one for one, that the C runtime
 * gave this test program as __argc and __argv.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows/command_line.h"

namespace quorcap::platform {
namespace {

struct SplitCase {
    const char* name;
    std::wstring line;
    std::vector<std::wstring> arguments;
};

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheArgumentsTheCRuntimeGives) {
    // Backslashes are literal unless a quote follows. With 2n of them, the result keeps n and the
    // quote opens or closes a group; with 2n+1, it keeps n and a literal quote. So in q "C:\cap
    // dir\" x the last backslash escapes the closing quote, and the group runs on and swallows x.
    EXPECT_EQ(split_command_line(GetParam().line), GetParam().arguments);
}

// The rules as Microsoft documents them for the C runtime's argv and for
// CommandLineToArgvW, and the trailing-backslash trap they make.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    ::testing::Values(
        SplitCase{"program_only", L"quorcap.exe", {L"quorcap.exe"}},
        SplitCase{"blanks_separate", L"q a\tb  c ", {L"q", L"a", L"b", L"c"}},
        SplitCase{"quoted_program_keeps_backslashes", L"\"C:\\Program Files\\q\\\" a", {L"C:\\Program Files\\q\\", L"a"}},
        SplitCase{"program_ends_at_blank_after_quote", L"\"C:\\q\"x y", {L"C:\\qx", L"y"}},
        SplitCase{"quotes_group", L"q \"a b\" c", {L"q", L"a b", L"c"}},
        SplitCase{"quotes_inside_an_argument", L"q a\"b c\"d", {L"q", L"ab cd"}},
        SplitCase{"empty_quoted_argument", L"q \"\" x", {L"q", L"", L"x"}},
        SplitCase{"backslashes_alone_are_literal", L"q C:\\a\\\\b\\", {L"q", L"C:\\a\\\\b\\"}},
        SplitCase{"even_backslashes_then_quote_halve_and_group", L"q a\\\\\"b c\"", {L"q", L"a\\b c"}},
        SplitCase{"odd_backslashes_then_quote_halve_and_escape", L"q a\\\\\\\"b", {L"q", L"a\\\"b"}},
        SplitCase{"escaped_quote", L"q \\\"a\\\"", {L"q", L"\"a\""}},
        SplitCase{"doubled_quote_in_a_group", L"q \"a\"\"b\" c", {L"q", L"a\"b", L"c"}},
        SplitCase{"trailing_backslash_trap", L"q \"C:\\cap dir\\\"", {L"q", L"C:\\cap dir\""}},
        SplitCase{"trailing_backslash_trap_swallows_the_next",
                  L"q \"C:\\cap dir\\\" x", {L"q", L"C:\\cap dir\" x"}},
        SplitCase{"doubled_trailing_backslash", L"q \"C:\\cap dir\\\\\" x", {L"q", L"C:\\cap dir\\", L"x"}},
        SplitCase{"unclosed_group_runs_to_the_end", L"q \"a b", {L"q", L"a b"}},
        SplitCase{"chinese_text", L"q C:\\\u6570\u636e\\run", {L"q", L"C:\\\u6570\u636e\\run"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The arguments the checks read are main's own, one for one: the C runtime's
// wide parse of the command line this test program was started with.
TEST(RuntimeArguments, AreMainsArgvOneForOne) {
    const auto wide = runtime_arguments();
    // A count mismatch stops the test before the loop could index wide past its end.
    ASSERT_EQ(static_cast<int>(wide.size()), __argc);
    for (int i = 0; i < __argc; ++i) {
        // With length -1 and no buffer, the call returns the bytes needed including the
        // terminator, hence size - 1 characters below; a failed call returns 0 and leaves the
        // string empty.
        const int size = WideCharToMultiByte(CP_ACP, 0, wide[i].c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide[i].c_str(), -1, narrow.data(), size, nullptr, nullptr);
        // __argv holds the runtime's narrow arguments in the ANSI code page, so converting each
        // wide argument to CP_ACP must reproduce it.
        EXPECT_EQ(narrow, __argv[i]) << "argument " << i;
    }
}

}  // namespace
}  // namespace quorcap::platform
