#pragma once

#include <windows.h>

#include <string_view>

namespace quorcap::platform {

using WideToMultiByteFn = int(WINAPI*)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);

// Whether `text` converts to `code_page` without a character replaced. UTF-8
// and GB18030 hold every character, and WideCharToMultiByte refuses the
// replacement flags for them, so there only a broken UTF-16 sequence is lost.
// `convert`: WideCharToMultiByte, or a stand-in for the tests.
bool fits_code_page(std::wstring_view text, UINT code_page, WideToMultiByteFn convert = WideCharToMultiByte);

}  // namespace quorcap::platform
