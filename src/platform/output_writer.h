#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorcap::platform {

// Standard output or standard error as the writer sees it.
struct OutputStream {
    // Writes all of `bytes`, blocking as long as the stream does; false when it
    // takes no more (the reader is gone).
    std::function<bool(std::string_view bytes)> write;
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

// Writes the run's output on a thread of its own, so that a stream that takes
// nothing now (a terminal stopped with Ctrl+S, a full pipe, a console held by a
// QuickEdit selection) holds that thread only, never the run. Texts go out in
// the order posted, across both streams; the destructor writes what is left,
// blocking if it must.
class OutputWriter {
public:
    OutputWriter(OutputStream out, OutputStream err);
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
    const OutputStream& stream(Stream which) const { return which == Stream::out ? out_ : err_; }

private:
    struct Item {
        Stream stream;
        std::string bytes;
        bool frame = false;
    };
    void enqueue(Item item);
    void write_all();

    OutputStream out_;
    OutputStream err_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::condition_variable written_;
    std::deque<Item> queue_;         // guarded by mutex_
    bool writing_ = false;           // guarded by mutex_
    bool closing_ = false;           // guarded by mutex_
    bool gone_[2] = {false, false};  // per stream: its reader is gone; guarded by mutex_
    std::thread thread_;             // not joinable: no thread could be started, posts are written at once
};

}  // namespace quorcap::platform
