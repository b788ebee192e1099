/*
 * Hands report_aside lines to one detached writer thread, started on first use, which takes them
 * in order and writes each outside the lock, so a stderr that blocks holds only that thread. The
 * writing flag lets wait_for_reports_aside return once the queue is empty or a line is in a write.
 */
#include "report.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorcap::sim {
namespace {

struct AsideLines {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;  // guarded by mutex, as the two flags
    bool started = false;
    bool writing = false;  // the thread is inside a write
};

// Never destroyed: its thread may still be inside a held write when the process ends.
AsideLines& aside() {
    // Allocated and never freed, so the detached thread never uses a destroyed mutex at exit.
    static AsideLines& lines = *new AsideLines;
    return lines;
}

void write_aside(AsideLines& aside) {
    std::unique_lock lock(aside.mutex);
    for (;;) {
        aside.changed.wait(lock, [&] { return !aside.lines.empty(); });
        const std::string text = std::move(aside.lines.front());
        aside.lines.pop_front();
        aside.writing = true;
        lock.unlock();
        // Wakes wait_for_reports_aside: this line now counts as being written.
        aside.changed.notify_all();
        report(text);
        lock.lock();
        aside.writing = false;
        aside.changed.notify_all();
    }
}

}  // namespace

void report_aside(const std::string& text) {
    AsideLines& lines = aside();
    std::unique_lock lock(lines.mutex);
    if (!lines.started) {
        try {
            std::thread([&lines] { write_aside(lines); }).detach();
            // Set only once the thread exists; if creating it throws, this line is written
            // directly and a later call tries again.
            lines.started = true;
        } catch (const std::system_error&) {
            lock.unlock();
            report(text);
            return;
        }
    }
    lines.lines.push_back(text);
    lock.unlock();
    lines.changed.notify_all();
}

void wait_for_reports_aside() {
    AsideLines& lines = aside();
    std::unique_lock lock(lines.mutex);
    lines.changed.wait(lock, [&] { return lines.lines.empty() || lines.writing; });
}

}  // namespace quorcap::sim
