#include "platform/output_writer.h"

#include <system_error>
#include <utility>

namespace quorcap::platform {

OutputWriter::OutputWriter(OutputStream out, OutputStream err) : out_(std::move(out)), err_(std::move(err)) {
    try {
        thread_ = std::thread([this] { write_all(); });
    } catch (const std::system_error&) {
        // No thread to spare (thread or memory limits): written at once, as a plain program would.
    }
}

OutputWriter::~OutputWriter() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    posted_.notify_one();
    thread_.join();
}

void OutputWriter::post(Stream stream, std::string bytes) { enqueue({stream, std::move(bytes), false}); }

void OutputWriter::post_frame(Stream stream, std::string bytes) { enqueue({stream, std::move(bytes), true}); }

void OutputWriter::enqueue(Item item) {
    const int index = static_cast<int>(item.stream);
    std::unique_lock lock(mutex_);
    if (gone_[index]) return;
    if (!thread_.joinable()) {
        const OutputStream& target = stream(item.stream);
        if (!target.write || !target.write(item.bytes)) gone_[index] = true;
        return;
    }
    if (item.frame && !queue_.empty() && queue_.back().frame && queue_.back().stream == item.stream) {
        queue_.back().bytes = std::move(item.bytes);
        return;
    }
    queue_.push_back(std::move(item));
    lock.unlock();
    posted_.notify_one();
}

void OutputWriter::flush() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_ && queue_.empty(); });
}

void OutputWriter::write_all() {
    std::unique_lock lock(mutex_);
    for (;;) {
        posted_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closing, and all written
        const Item item = std::move(queue_.front());
        queue_.pop_front();
        const int index = static_cast<int>(item.stream);
        if (!gone_[index]) {
            writing_ = true;
            // Unlocked while the stream blocks: the run goes on posting meanwhile.
            lock.unlock();
            const OutputStream& target = stream(item.stream);
            const bool written = target.write && target.write(item.bytes);
            lock.lock();
            writing_ = false;
            if (!written) gone_[index] = true;  // the reader is gone: nothing more for it
        }
        if (queue_.empty()) written_.notify_all();
    }
}

}  // namespace quorcap::platform
