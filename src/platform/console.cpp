/*
 * Queues each GBK line, newline appended, on the output writer's stdout stream.
 */
#include "platform/console.h"

#include <string>

namespace quorcap::platform {

void StdoutConsole::write_line(std::string_view gbk_text) {
    std::string line(gbk_text);
    line.push_back('\n');
    writer_.post(Stream::out, std::move(line));
}

}  // namespace quorcap::platform
