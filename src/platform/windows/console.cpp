#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/output_writer.h"
#include "platform/status_line.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr std::size_t kLineWidth = 40;  // wide enough for every status text

// A console shows UTF-16 right whatever its code page. Lines end CRLF there, as
// they do redirected in text mode.
bool write_console(HANDLE console, std::string_view bytes, UINT code_page) {
    std::string text;
    for (const char c : bytes) {
        if (c == '\n' && (text.empty() || text.back() != '\r')) text.push_back('\r');
        text.push_back(c);
    }
    const std::wstring wide = to_utf16(text, code_page);
    if (wide.empty()) return false;
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Redirected: the bytes in text mode, so a line ends CRLF.
WriteResult write_file(std::FILE* file, std::string_view bytes) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fflush(file) == 0 && written) return {};
    // A reader gone and a full disk alike: errno names it.
    if (errno == EPIPE || errno == EINVAL) return {WriteResult::Outcome::reader_gone, {}};
    return {WriteResult::Outcome::failed, std::strerror(errno)};
}

OutputStream stream_on(DWORD which, std::FILE* file, UINT code_page) {
    HANDLE handle = GetStdHandle(which);
    OutputStream stream;
    stream.terminal = is_console(handle);
    stream.write = [handle, file, code_page, console = stream.terminal](std::string_view bytes) {
        if (console && write_console(handle, bytes, code_page)) return WriteResult{};
        return write_file(file, bytes);
    };
    return stream;
}

}  // namespace

OutputStream standard_output() { return stream_on(STD_OUTPUT_HANDLE, stdout, kGbkCodePage); }

OutputStream standard_error() { return stream_on(STD_ERROR_HANDLE, stderr, CP_UTF8); }

// The console has no erase-line sequence everywhere: pad over an older text.
std::string status_frame(std::string_view utf8_text) {
    const std::size_t width = to_utf16(utf8_text, CP_UTF8).size();
    // Appended, not joined with operator+: GCC 12 at -O3 reports a false -Wrestrict there.
    std::string frame;
    frame.reserve(1 + utf8_text.size() + kLineWidth);
    frame += '\r';
    frame += utf8_text;
    frame.append(width < kLineWidth ? kLineWidth - width : 0, ' ');
    return frame;
}

std::string status_erase() { return "\r" + std::string(kLineWidth, ' ') + "\r"; }

}  // namespace quorcap::platform
