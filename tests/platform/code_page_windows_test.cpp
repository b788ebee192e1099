/*
 * Checks fits_code_page against a table of paths and code pages. Every conversion goes through a
 * wrapper that refuses the flag and argument mixes Windows documents as invalid, and hands any
 * other call on to WideCharToMultiByte.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows/code_page.h"

namespace quorcap::platform {
namespace {

// WideCharToMultiByte as Windows documents it, where Wine is lenient: for UTF-8
// and GB18030 only the flags 0 or WC_ERR_INVALID_CHARS, and for UTF-8 no
// lpUsedDefaultChar, or it fails with ERROR_INVALID_FLAGS / ERROR_INVALID_PARAMETER.
int WINAPI documented_conversion(UINT code_page, DWORD flags, LPCWCH text, int size, LPSTR out, int out_size,
                                 LPCCH default_char, LPBOOL used_default) {
    if (code_page == CP_UTF8 || code_page == 54936) {
        if (flags != 0 && flags != WC_ERR_INVALID_CHARS) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // A UTF-8 check cannot learn of a loss from a used-default flag here, because such a call
        // gets 0 and an error instead.
        if (code_page == CP_UTF8 && (default_char != nullptr || used_default != nullptr)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Only calls that Windows accepts as documented reach the real conversion.
    return WideCharToMultiByte(code_page, flags, text, size, out, out_size, default_char, used_default);
}

struct CodePageCase {
    const char* name;
    UINT code_page;
    std::wstring text;
    bool fits;
};

class FitsCodePage : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(FitsCodePage, AsWindowsConvertsIt) {
    const CodePageCase& c = GetParam();
    EXPECT_EQ(fits_code_page(c.text, c.code_page, documented_conversion), c.fits);
}

// The lone surrogate has no UTF-8 form. Ł is absent from 1252, and the case expects it not to fit
// even if a best-fit substitute exists. The emoji is a surrogate pair in the 16-bit wstring and
// must still fit.
INSTANTIATE_TEST_SUITE_P(
    Stations, FitsCodePage,
    ::testing::Values(CodePageCase{"utf8_ascii", CP_UTF8, L"C:\\a", true},
                      CodePageCase{"utf8_chinese", CP_UTF8, L"C:\\\u6570\u636e\\run", true},
                      CodePageCase{"utf8_outside_the_bmp", CP_UTF8, L"C:\\\U0001F600", true},
                      CodePageCase{"utf8_lone_surrogate", CP_UTF8, L"C:\\\xD800x", false},
                      CodePageCase{"gbk_chinese", 936, L"C:\\\u6570\u636e\\run", true},
                      CodePageCase{"gbk_thai", 936, L"C:\\\u0e01", false},
                      CodePageCase{"western_ascii", 1252, L"C:\\a", true},
                      CodePageCase{"western_umlaut", 1252, L"C:\\M\u00fcller", true},
                      CodePageCase{"western_chinese", 1252, L"C:\\\u6570\u636e", false},
                      CodePageCase{"western_best_fit_is_a_loss", 1252, L"C:\\\u0141odz", false},
                      CodePageCase{"empty", CP_UTF8, L"", true}),
    [](const ::testing::TestParamInfo<CodePageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
