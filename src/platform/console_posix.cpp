#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console.h"

namespace quorcap::platform {
namespace {

// GBK to UTF-8 with the C library's converter; empty when it cannot convert.
std::string gbk_to_utf8(std::string_view gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in(gbk);
    std::string out(gbk.size() * 2 + 4, '\0');  // a GBK pair becomes at most 3 UTF-8 bytes
    char* in_ptr = in.data();
    size_t in_left = in.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

void StdoutConsole::write_line(std::string_view gbk_text) {
    std::string text;
    if (isatty(STDOUT_FILENO) == 1) text = gbk_to_utf8(gbk_text);
    if (text.empty()) text.assign(gbk_text);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quorcap::platform
