#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorcap::platform {

struct WriteResult {
    enum class Outcome { written, reader_gone, failed };
    Outcome outcome = Outcome::written;
    std::string reason;  // failed: why, in the system's words ("No space left on device")
};

struct OutputStream {
    // Blocks as long as the stream does.
    std::function<WriteResult(std::string_view bytes)> write;
    // Windows: a console. The status line is drawn only there.
    bool terminal = false;
    // Whether this process may draw on the terminal now; unset: always.
    std::function<bool()> in_foreground;
};

// Standard output takes GBK and standard error UTF-8; each converts for a
// terminal and writes redirected bytes unchanged.
OutputStream standard_output();
OutputStream standard_error();

enum class Stream { out, err };

// A line said from a thread other than the run's (a writer's, the interrupt
// handling's): `text` as printed after "quorcap: " and without the line end.
// The one called keeps the text and calls `say`, which posts the line, before
// it keeps another: the record holds the lines in the order standard error
// gets them.
using KeepAndSay = std::function<void(std::string_view text, const std::function<void()>& say)>;

// Tests drive both. Unset: the steady clock and the condition variable's wait.
struct OutputTime {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> now;
    // May return early.
    std::function<void(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TimePoint until)>
        wait_until;
};

struct OutputSettings {
    std::chrono::milliseconds final_wait{2000};
    // A write taking longer than this is a blocked stream: the other stream's
    // texts no longer wait for it.
    std::chrono::milliseconds blocked_after{500};
    // Said once on standard error (without "quorcap: " and the newline) when
    // standard output fails; unset: nothing is said.
    std::function<std::string(const std::string& reason)> stdout_failure_line;
    // Takes that line, on a writer's thread without the writer's lock. Unset:
    // said as it comes.
    KeepAndSay keep_and_say{};
    OutputTime time{};
};

// Writes the run's output on threads of its own, one per stream, so that a
// stream that takes nothing now (a terminal stopped with Ctrl+S, a full pipe, a
// console held by a QuickEdit selection) holds that thread only, never the run
// nor the other stream. One thread with non-blocking writes would not do: the
// streams are inherited, and O_NONBLOCK belongs to the open file, shared with
// the shell and every other process writing there, whose writes would then fail
// with EAGAIN. Order is kept within each stream, and across both unless one is
// blocked.
class OutputWriter {
public:
    OutputWriter(OutputStream out, OutputStream err, OutputSettings settings = {});
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Never waits for the stream.
    void post(Stream stream, std::string bytes);
    // Replaces the frame posted just before it while that is still unwritten:
    // a slow stream shows the newest one and no backlog.
    void post_frame(Stream stream, std::string bytes);
    void flush();
    // Waits up to final_wait, less once `cut_short` answers true (asked every
    // 10 ms while all that is left waits on a stream blocked for blocked_after).
    // What is left unwritten, and anything posted later, is dropped. True when
    // everything was written.
    bool finish(const std::function<bool()>& cut_short = {});
    // Usable after the writer is gone (then it drops the texts).
    std::function<void(Stream, std::string)> poster() const;
    const OutputStream& stream(Stream which) const;
    // False: each post is written at once, waiting for its stream.
    bool threaded() const { return threads_[0].joinable(); }

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread threads_[2];  // not joinable: no thread could be started, posts are written at once
    bool finished_ = false;
};

}  // namespace quorcap::platform
