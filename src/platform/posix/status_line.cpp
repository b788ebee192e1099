#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/status_line.h"
#include "platform/posix/terminal_text.h"

namespace quorcap::platform {
namespace {

// Writes as much as `fd` takes; returns how much that was.
std::size_t write_some(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;  // EAGAIN: a stopped terminal; anything else: nowhere to write
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A descriptor of its own for the terminal on standard error, opened
// non-blocking: the flag is per open file, so setting it on the shared standard
// error would change it for every process writing there too.
int open_terminal() {
    if (isatty(STDERR_FILENO) != 1) return -1;
    const char* name = ttyname(STDERR_FILENO);
    if (name == nullptr) return -1;
    return open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

StderrStatusLine::StderrStatusLine() : terminal_(open_terminal()) { interactive_ = terminal_ >= 0; }

StderrStatusLine::~StderrStatusLine() {
    if (!pending_.empty()) write_some(STDERR_FILENO, pending_);  // the run is over: now it may block
    if (terminal_ >= 0) close(terminal_);
}

void StderrStatusLine::show(std::string_view utf8_text) {
    if (!interactive_) return;
    if (!pending_.empty()) {
        warn({});
        if (!pending_.empty()) return;
    }
    std::string text = to_terminal_charset(utf8_text, "UTF-8");
    if (text.empty()) text.assign(utf8_text);
    // Carriage return, the text, then erase what an older, longer text left.
    // Skipped when the terminal does not take it now; the next frame redraws the line.
    write_some(terminal_, "\r" + text + "\x1b[K");
    shown_ = true;
}

void StderrStatusLine::clear() {
    if (!interactive_ || !shown_) return;
    if (write_some(terminal_, "\r\x1b[K") == 4) shown_ = false;
}

void StderrStatusLine::warn(std::string_view text) {
    if (!text.empty()) pending_.append("quorcap: ").append(text).append("\n");
    if (!interactive_) {
        // A file or a pipe: written at once.
        write_some(STDERR_FILENO, pending_);
        pending_.clear();
        return;
    }
    clear();
    if (shown_) return;  // the terminal takes nothing now: try again later
    pending_.erase(0, write_some(terminal_, pending_));
}

}  // namespace quorcap::platform
