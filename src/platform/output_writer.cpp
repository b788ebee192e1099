#include "platform/output_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quorcap::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the end's wait asks whether it is cut short: a further Ctrl+C ends
// the process within this.
constexpr std::chrono::milliseconds kFinishLook{10};

int index_of(Stream stream) { return stream == Stream::out ? 0 : 1; }

}  // namespace

// Shared with the writing threads, which may outlive the writer while a
// stream holds them at the end.
struct OutputWriter::State {
    struct Item {
        Stream stream;
        std::string bytes;
        bool frame = false;
        std::uint64_t order = 0;
    };
    // Guarded by mutex.
    struct Lane {
        bool writing = false;
        std::uint64_t order = 0;  // of the text being written
        Clock::time_point since;
        bool gone = false;  // the reader is gone, or the stream failed: nothing more for it
    };

    OutputStream streams[2];
    OutputSettings settings;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::uint64_t next_order = 0;
    Lane lanes[2];
    bool inline_writes = false;  // no threads: written at once by the caller
    bool closing = false;        // finished: nothing more is written
    bool saying_failure = false;  // the failure line of standard output is on its way to the queue

    void enqueue(Item item, std::unique_lock<std::mutex>& lock);
    void lane(int which);
    bool idle() const { return queue.empty() && !lanes[0].writing && !lanes[1].writing && !saying_failure; }
    // Whether all that is left waits on a stream that has held a write for blocked_after.
    bool only_held_left(Clock::time_point now) const;
    Clock::time_point now() const { return settings.time.now ? settings.time.now() : Clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
        if (settings.time.wait_until) {
            settings.time.wait_until(changed, lock, until);
        } else {
            changed.wait_until(lock, until);
        }
    }
    // Returns the reason when standard output failed and that is to be said.
    std::optional<std::string> settle(int which, const WriteResult& result);
    // Unlocked: the warning log that keeps the line takes its own lock around
    // the post, and a post made under this lock would invert the two.
    void say_failure(std::unique_lock<std::mutex>& lock, const std::string& reason);
    // Whether `item` must still wait for the other stream's earlier texts; sets
    // `until` when that wait ends by the other being taken for blocked.
    bool waits_for_other(const Item& item, Clock::time_point& until) const;
};

void OutputWriter::State::enqueue(Item item, std::unique_lock<std::mutex>& lock) {
    const int which = index_of(item.stream);
    if (closing || lanes[which].gone) return;
    if (inline_writes) {
        const auto failure =
            settle(which, streams[which].write ? streams[which].write(item.bytes) : WriteResult{WriteResult::Outcome::reader_gone, {}});
        if (failure) say_failure(lock, *failure);
        return;
    }
    if (item.frame && !queue.empty() && queue.back().frame && queue.back().stream == item.stream) {
        queue.back().bytes = std::move(item.bytes);
        return;
    }
    item.order = next_order++;
    queue.push_back(std::move(item));
    lock.unlock();
    changed.notify_all();
}

// Called with the lock held, after a write of stream `which`.
std::optional<std::string> OutputWriter::State::settle(int which, const WriteResult& result) {
    if (result.outcome == WriteResult::Outcome::written) return std::nullopt;
    lanes[which].gone = true;
    std::erase_if(queue, [which](const Item& item) { return index_of(item.stream) == which; });
    if (result.outcome == WriteResult::Outcome::failed && which == 0 && settings.stdout_failure_line && !lanes[1].gone) {
        return result.reason;
    }
    return std::nullopt;
}

void OutputWriter::State::say_failure(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    saying_failure = true;  // the end waits for the line
    lock.unlock();
    const std::string text = settings.stdout_failure_line(reason);
    const auto say = [this, &text] {
        std::unique_lock post_lock(mutex);
        enqueue({Stream::err, "quorcap: " + text + "\n", false}, post_lock);
    };
    if (settings.keep_and_say) {
        settings.keep_and_say(text, say);
    } else {
        say();
    }
    lock.lock();
    saying_failure = false;
}

bool OutputWriter::State::waits_for_other(const Item& item, Clock::time_point& until) const {
    const int other = 1 - index_of(item.stream);
    const Lane& lane = lanes[other];
    const bool earlier_queued = std::any_of(queue.begin(), queue.end(), [&](const Item& queued) {
        return index_of(queued.stream) == other && queued.order < item.order;
    });
    const bool earlier_writing = lane.writing && lane.order < item.order;
    if (!earlier_queued && !earlier_writing) return false;
    if (!lane.writing) {
        until = Clock::time_point::max();  // its thread takes it up now
        return true;
    }
    until = lane.since + settings.blocked_after;
    return now() < until;
}

bool OutputWriter::State::only_held_left(Clock::time_point now) const {
    const auto held = [&](int which) {
        return lanes[which].writing && now - lanes[which].since >= settings.blocked_after;
    };
    if (saying_failure || (!held(0) && !held(1))) return false;
    for (int which = 0; which < 2; ++which) {
        if (lanes[which].writing && !held(which)) return false;
    }
    return std::all_of(queue.begin(), queue.end(), [&](const Item& item) { return held(index_of(item.stream)); });
}

void OutputWriter::State::lane(int which) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (closing) return;
        const auto mine = std::find_if(queue.begin(), queue.end(),
                                       [which](const Item& item) { return index_of(item.stream) == which; });
        if (mine == queue.end()) {
            changed.wait(lock);
            continue;
        }
        Clock::time_point until;
        if (waits_for_other(*mine, until)) {
            if (until == Clock::time_point::max()) {
                changed.wait(lock);
            } else {
                wait_until(lock, until);
            }
            continue;
        }
        const Item item = std::move(*mine);
        queue.erase(mine);
        Lane& self = lanes[which];
        self.writing = true;
        self.order = item.order;
        self.since = now();
        // The other stream's thread times its wait from this write's start.
        changed.notify_all();
        // Unlocked while the stream blocks: the run goes on posting meanwhile.
        lock.unlock();
        const WriteResult result =
            streams[which].write ? streams[which].write(item.bytes) : WriteResult{WriteResult::Outcome::reader_gone, {}};
        lock.lock();
        self.writing = false;
        if (const auto failure = settle(which, result)) say_failure(lock, *failure);
        changed.notify_all();
    }
}

OutputWriter::OutputWriter(OutputStream out, OutputStream err, OutputSettings settings)
    : state_(std::make_shared<State>()) {
    state_->streams[0] = std::move(out);
    state_->streams[1] = std::move(err);
    state_->settings = std::move(settings);
    // A thread per stream rather than non-blocking writes: see the class comment.
    try {
        for (int which = 0; which < 2; ++which) {
            threads_[which] = std::thread([state = state_, which] { state->lane(which); });
        }
    } catch (const std::system_error&) {
        // No thread to spare (thread or memory limits): written at once, as a plain program would.
        {
            const std::lock_guard lock(state_->mutex);
            state_->closing = true;
        }
        state_->changed.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        const std::lock_guard lock(state_->mutex);
        state_->closing = false;
        state_->inline_writes = true;
    }
}

OutputWriter::~OutputWriter() {
    if (!finished_) finish();
    bool stuck[2];
    {
        const std::lock_guard lock(state_->mutex);
        for (int which = 0; which < 2; ++which) stuck[which] = state_->lanes[which].writing;
    }
    for (int which = 0; which < 2; ++which) {
        if (!threads_[which].joinable()) continue;
        // Still inside a write the stream holds: left to end with the process.
        // The others see the end and return without writing again.
        if (stuck[which]) {
            threads_[which].detach();
        } else {
            threads_[which].join();
        }
    }
}

void OutputWriter::post(Stream stream, std::string bytes) {
    std::unique_lock lock(state_->mutex);
    state_->enqueue({stream, std::move(bytes), false}, lock);
}

void OutputWriter::post_frame(Stream stream, std::string bytes) {
    std::unique_lock lock(state_->mutex);
    state_->enqueue({stream, std::move(bytes), true}, lock);
}

void OutputWriter::flush() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->closing || state_->idle(); });
}

bool OutputWriter::finish(const std::function<bool()>& cut_short) {
    finished_ = true;
    State& state = *state_;
    const auto deadline = state.now() + state.settings.final_wait;
    std::unique_lock lock(state.mutex);
    while (!state.idle() && !state.closing) {
        const auto now = state.now();
        if (now >= deadline) break;
        // Only a stream that holds a write is given up on: a healthy one's last
        // lines (the cancel line after a double Ctrl+C, or the two hang-ups of a
        // closing terminal) are written first.
        if (state.only_held_left(now) && cut_short && cut_short()) break;
        state.wait_until(lock, std::min(deadline, now + kFinishLook));
    }
    const bool all_written = state.idle();
    state.closing = true;
    state.queue.clear();
    lock.unlock();
    state.changed.notify_all();
    return all_written;
}

std::function<void(Stream, std::string)> OutputWriter::poster() const {
    return [state = state_](Stream stream, std::string bytes) {
        std::unique_lock lock(state->mutex);
        state->enqueue({stream, std::move(bytes), false}, lock);
    };
}

const OutputStream& OutputWriter::stream(Stream which) const { return state_->streams[index_of(which)]; }

}  // namespace quorcap::platform
