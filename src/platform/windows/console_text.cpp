/*
 * Converts code-page bytes to UTF-16 with the usual sizing call followed by a filling call, and
 * tells a console handle by whether GetConsoleMode succeeds on it.
 */
#include "platform/windows/console_text.h"

#include <windows.h>

namespace quorcap::platform {

std::wstring to_utf16(std::string_view text, unsigned code_page) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int wide_size = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    // Zero means the bytes cannot be converted.
    if (wide_size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), wide_size);
    return wide;
}

bool is_console(void* handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace quorcap::platform
