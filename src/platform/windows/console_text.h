#pragma once

#include <string>
#include <string_view>

namespace quorcap::platform {

// `text` in the given Windows code page (936 for GBK, CP_UTF8), as UTF-16 for
// WriteConsoleW, which shows it right whatever the console's code page. Empty
// when it cannot be converted.
std::wstring to_utf16(std::string_view text, unsigned code_page);

bool is_console(void* handle);

}  // namespace quorcap::platform
