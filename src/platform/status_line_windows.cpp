/*
 * Writes the status line as UTF-16 straight to the console, only when standard error is one. With
 * no erase sequence to rely on, each text is padded with spaces to a fixed width so it covers an
 * older, shorter one. clear blanks that width and returns the cursor.
 */
#include <windows.h>

#include <string>

#include "status_line.h"

namespace quorcap::platform {
namespace {

HANDLE console_error() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a redirected handle, so a file or pipe does not count as a console.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

void write_console(const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(console_error(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

constexpr std::size_t kLineWidth = 40;  // wide enough for every status text

}  // namespace

StderrStatusLine::StderrStatusLine() : interactive_(console_error() != nullptr) {}

void StderrStatusLine::show(std::string_view utf8_text) {
    if (!interactive_) return;
    const int size = static_cast<int>(utf8_text.size());
    // This first call only measures, returning the UTF-16 length the second call fills.
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), size, nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), size, wide.data(), static_cast<int>(wide.size()));
    // The console has no erase-line sequence everywhere: pad over an older text.
    if (wide.size() < kLineWidth) wide.append(kLineWidth - wide.size(), L' ');
    write_console(L"\r" + wide);
    shown_ = true;
}

void StderrStatusLine::clear() {
    if (!interactive_ || !shown_) return;
    // The closing carriage return leaves the cursor at column one for whatever comes next.
    write_console(L"\r" + std::wstring(kLineWidth, L' ') + L"\r");
    shown_ = false;
}

}  // namespace quorcap::platform
