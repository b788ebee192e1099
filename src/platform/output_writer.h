#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quorcap::platform {

// What became of one write.
struct WriteResult {
    enum class Outcome { written, reader_gone, failed };
    Outcome outcome = Outcome::written;
    std::string reason;  // failed: why, in the system's words ("No space left on device")
};

// Standard output or standard error as the writer sees it.
struct OutputStream {
    // Writes all of `bytes`, blocking as long as the stream does.
    std::function<WriteResult(std::string_view bytes)> write;
    // A terminal (Windows: a console): the status line is drawn there.
    bool terminal = false;
    // Whether this process may draw on the terminal now; unset: always.
    std::function<bool()> in_foreground;
};

// This platform's own streams. Standard output takes GBK and standard error
// UTF-8; each converts for a terminal and writes redirected bytes unchanged.
OutputStream standard_output();
OutputStream standard_error();

enum class Stream { out, err };

struct OutputSettings {
    // How long output still unwritten may hold the end of the process.
    std::chrono::milliseconds final_wait{2000};
    // A write taking longer than this is a blocked stream: the other stream's
    // texts no longer wait for it.
    std::chrono::milliseconds blocked_after{500};
    // The line (without "quorcap: " and the newline) standard error is given,
    // once, when standard output fails for `reason`; unset: nothing is said.
    std::function<std::string(const std::string& reason)> stdout_failure_line;
};

// Writes the run's output on threads of its own, one per stream, so that a
// stream that takes nothing now (a terminal stopped with Ctrl+S, a full pipe, a
// console held by a QuickEdit selection) holds that thread only, never the run
// nor the other stream. Texts go out in the order posted within each stream,
// and across both unless one is blocked.
class OutputWriter {
public:
    OutputWriter(OutputStream out, OutputStream err, OutputSettings settings = {});
    // finish(), unless it was called.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Never waits for the stream.
    void post(Stream stream, std::string bytes);
    // A status line frame: replaces the frame posted just before it while that
    // is still unwritten, so a slow stream shows the newest one and no backlog.
    void post_frame(Stream stream, std::string bytes);
    // Waits until everything posted so far is written.
    void flush();
    // The end: waits up to the final wait for what is posted to be written,
    // less once `cut_short` answers true (asked every few milliseconds while a
    // stream has held a write for blocked_after). What is left unwritten then
    // is dropped, and so is anything posted later. True when everything was
    // written.
    bool finish(const std::function<bool()>& cut_short = {});
    // Posts onto this writer's streams for as long as anyone holds it, even
    // after the writer is gone (then it drops the texts).
    std::function<void(Stream, std::string)> poster() const;
    const OutputStream& stream(Stream which) const;
    // Whether its threads run; false: each post is written at once, waiting for its stream.
    bool threaded() const { return threads_[0].joinable(); }

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread threads_[2];  // not joinable: no thread could be started, posts are written at once
    bool finished_ = false;
};

}  // namespace quorcap::platform
