#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/posix/terminal_text.h"

namespace quorcap::platform {

void StdoutConsole::write_line(std::string_view gbk_text) {
    std::string text;
    if (isatty(STDOUT_FILENO) == 1) text = to_terminal_charset(gbk_text, "GBK");
    // Redirected, or a terminal whose character set cannot show the text: the bytes as they are.
    if (text.empty()) text.assign(gbk_text);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quorcap::platform
