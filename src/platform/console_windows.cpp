#include <windows.h>

#include <cstdio>
#include <string>

#include "console.h"

namespace quorcap::platform {
namespace {

constexpr UINT kGbkCodePage = 936;

// A console shows UTF-16 right whatever its code page; false when stdout is not a console.
bool write_to_console(std::string_view gbk_text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
    std::string line(gbk_text);
    line += "\r\n";
    const int size = static_cast<int>(line.size());
    const int wide_size = MultiByteToWideChar(kGbkCodePage, 0, line.data(), size, nullptr, 0);
    if (wide_size <= 0) return false;
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(kGbkCodePage, 0, line.data(), size, wide.data(), wide_size);
    DWORD written = 0;
    return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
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
