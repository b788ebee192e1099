/*
 * Keeps one rewritable status line on standard error when that is a console, and lets warnings
 * through without garbling it. The constructor checks for a console once. show rewrites the line
 * from its start, clear blanks it, and warn clears it before writing its own line. Without a
 * console, show and clear do nothing and warn goes to stderr through stdio.
 */
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/console_text.h"
#include "platform/status_line.h"

namespace quorcap::platform {
namespace {

HANDLE console_error() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return is_console(handle) ? handle : nullptr;
}

// Callers reach this only when interactive_ is set, so console_error() gives the console's handle
// here.
void write_console(const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(console_error(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

constexpr std::size_t kLineWidth = 40;  // wide enough for every status text

}  // namespace

StderrStatusLine::StderrStatusLine() { interactive_ = console_error() != nullptr; }

StderrStatusLine::~StderrStatusLine() = default;

void StderrStatusLine::show(std::string_view utf8_text) {
    if (!interactive_) return;
    std::wstring wide = to_utf16(utf8_text, CP_UTF8);
    // The console has no erase-line sequence everywhere: pad over an older text.
    if (wide.size() < kLineWidth) wide.append(kLineWidth - wide.size(), L' ');
    write_console(L"\r" + wide);
    shown_ = true;
}

void StderrStatusLine::clear() {
    // shown_ spares a blank rewrite when nothing is on the line, as after a warning that already
    // cleared it.
    if (!interactive_ || !shown_) return;
    write_console(L"\r" + std::wstring(kLineWidth, L' ') + L"\r");
    shown_ = false;
}

void StderrStatusLine::warn(std::string_view text) {
    const std::string line = "quorcap: " + std::string(text);
    if (interactive_) {
        clear();
        write_console(to_utf16(line, CP_UTF8) + L"\r\n");
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace quorcap::platform
