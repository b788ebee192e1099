#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

constexpr UINT kGbkCodePage = 936;

// A console shows UTF-16 right whatever its code page; false when stdout is not a console.
bool write_to_console(std::string_view gbk_text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!is_console(out)) return false;
    const std::wstring wide = to_utf16(std::string(gbk_text) + "\r\n", kGbkCodePage);
    DWORD written = 0;
    return !wide.empty() && WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

}  // namespace

void StdoutConsole::write_line(std::string_view gbk_text) {
    std::fflush(stdout);
    if (write_to_console(gbk_text)) return;
    // Redirected: the GBK bytes in text mode, so the line ends CRLF.
    std::fwrite(gbk_text.data(), 1, gbk_text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorcap::platform
