#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/file_limits.h"
#include "platform/output_writer.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/terminal_text.h"
#include "platform/status_line.h"

namespace quorcap::platform {
namespace {

WriteResult write_fully(int fd, std::string_view bytes) {
    const OwnOutputWrites own;  // a log over `ulimit -f` cuts no recording
    while (!write_across_signals(fd, bytes)) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Made non-blocking by another process sharing it: wait as a blocking write would.
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (errno == EPIPE) {
            return {WriteResult::Outcome::reader_gone, {}};
        } else {
            // A full disk, /dev/full, a terminal hung up.
            return {WriteResult::Outcome::failed, errno != 0 ? std::strerror(errno) : "nothing written"};
        }
    }
    return {};
}

// A terminal is shown the text in its own character set; redirected, or where it
// cannot be converted, the bytes go as they are.
OutputStream stream_on(int fd, const char* charset) {
    OutputStream stream;
    stream.terminal = isatty(fd) == 1;
    stream.write = [fd, charset, terminal = stream.terminal](std::string_view bytes) {
        if (terminal) {
            const std::string shown = to_terminal_charset(bytes, charset);
            if (!shown.empty()) return write_fully(fd, shown);
        }
        return write_fully(fd, bytes);
    };
    if (stream.terminal) {
        stream.in_foreground = [fd] {
            // No answer (not the controlling terminal): draw, as before.
            const pid_t group = tcgetpgrp(fd);
            return group < 0 || group == getpgrp();
        };
    }
    return stream;
}

}  // namespace

OutputStream standard_output() { return stream_on(STDOUT_FILENO, "GBK"); }

OutputStream standard_error() { return stream_on(STDERR_FILENO, "UTF-8"); }

// Carriage return, the text, then erase what an older, longer text left.
// Built by append: GCC 12 at -O3 reports a false -Wrestrict inside operator+ here.
std::string status_frame(std::string_view utf8_text) {
    std::string frame;
    frame.reserve(utf8_text.size() + 4);
    frame += '\r';
    frame += utf8_text;
    frame += "\x1b[K";
    return frame;
}

std::string status_erase() { return "\r\x1b[K"; }

}  // namespace quorcap::platform
