// The run's output goes through a writer thread: whatever a stream does (a
// terminal stopped with Ctrl+S, a console held by a selection, a full pipe), the
// caller goes on, and every text arrives once, in order, at the latest when the
// writer is destroyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/output_writer.h"
#include "platform/status_line.h"
#include "run/console_streams.h"
#include "run/progress.h"

namespace quorcap::test {
namespace {

using platform::OutputStream;
using platform::OutputWriter;
using platform::Stream;
using Written = std::vector<std::pair<Stream, std::string>>;

// Both standard streams as one fake: what was written to each, in order, and a
// gate that holds every write while closed, as a stopped terminal does.
// The streams' state is shared with the writes in flight: a writer thread left
// inside a held write may return from it after the test has ended.
class FakeStreams {
public:
    OutputStream stream(Stream which, bool terminal) {
        OutputStream stream;
        stream.terminal = terminal;
        stream.write = [state = state_, which](std::string_view bytes) { return state->write(which, bytes); };
        if (terminal) stream.in_foreground = [this] { return foreground_; };
        return stream;
    }
    void close_gate() {
        const std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    void open_gate() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }
    // Waits until a write is held at the closed gate.
    void wait_until_held() {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [this] { return state_->held; });
    }
    Written written() const {
        const std::lock_guard lock(state_->mutex);
        return state_->written;
    }
    void set_gone(Stream which) {
        const std::lock_guard lock(state_->mutex);
        state_->gone = which;
    }
    // `which` fails every write from now on, as a full disk does.
    void set_failing(Stream which, std::string reason) {
        const std::lock_guard lock(state_->mutex);
        state_->failing = which;
        state_->failure = std::move(reason);
    }
    // Holds the writes of `which` only, as a full pipe nobody reads does.
    void block(Stream which) {
        const std::lock_guard lock(state_->mutex);
        state_->blocked = which;
    }
    void unblock() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->blocked.reset();
        }
        state_->changed.notify_all();
    }
    // Waits up to `limit` until `text` has been written on `which`.
    bool wait_for_write(Stream which, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] {
            return std::find(state_->written.begin(), state_->written.end(), std::pair{which, text}) !=
                   state_->written.end();
        });
    }
    // Waits until a write of `which` is in progress (held or not).
    void wait_until_writing(Stream which) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->writing[index(which)] > 0; });
    }
    // Waits up to `limit` until `count` writes have arrived.
    bool wait_for_writes(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->written.size() >= count; });
    }
    bool foreground_ = true;  // read and written by the test thread only

private:
    struct State {
        platform::WriteResult write(Stream which, std::string_view bytes) {
            std::unique_lock lock(mutex);
            ++writing[index(which)];
            held = !open || blocked == which;
            changed.notify_all();
            changed.wait(lock, [this, which] { return open && blocked != which; });
            --writing[index(which)];
            held = false;
            if (gone == which) return {platform::WriteResult::Outcome::reader_gone, {}};
            if (failing == which) return {platform::WriteResult::Outcome::failed, failure};
            written.emplace_back(which, std::string(bytes));
            changed.notify_all();
            return {};
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        bool held = false;
        std::optional<Stream> gone;
        std::optional<Stream> failing;
        std::string failure;
        std::optional<Stream> blocked;
        Written written;
        int writing[2] = {0, 0};  // writes in progress, per stream
    };
    static int index(Stream which) { return which == Stream::out ? 0 : 1; }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `calls` while the streams' gate is closed; they must return without it.
template <typename Calls>
void run_while_held(FakeStreams& streams, Calls calls) {
    streams.close_gate();
    auto done = std::async(std::launch::async, calls);
    // A long guard against a hang only: the calls take microseconds.
    const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    streams.open_gate();
    EXPECT_TRUE(returned) << "a write held the caller until the stream took it";
}

platform::OutputSettings timed(std::chrono::milliseconds final_wait, std::chrono::milliseconds blocked_after,
                               platform::OutputTime time = {}) {
    platform::OutputSettings settings;
    settings.final_wait = final_wait;
    settings.blocked_after = blocked_after;
    settings.time = std::move(time);
    return settings;
}

// The writer's time as the test drives it. On the thread that made it (the
// test's, which calls finish()), a wait first runs `on_wait`; with `advance`
// set it then moves the time to its end, as a wait in which nothing came.
// Otherwise time stands still. Every wait leaves the lock to the writing
// threads for a real millisecond at most.
class FakeOutputTime {
public:
    using TimePoint = platform::OutputTime::TimePoint;

    platform::OutputTime time() {
        return {[this] { return now(); },
                [this](std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TimePoint until) {
                    wait(changed, lock, until);
                }};
    }
    TimePoint now() const {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    void set(std::chrono::milliseconds since_start) {
        const std::lock_guard lock(mutex_);
        now_ = TimePoint{} + since_start;
    }
    std::chrono::milliseconds since_start() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - TimePoint{});
    }

    bool advance = false;
    std::function<void()> on_wait;

private:
    void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, TimePoint until) {
        if (std::this_thread::get_id() == driver_) {
            if (on_wait) on_wait();
            if (advance) {
                const std::lock_guard time_lock(mutex_);
                now_ = std::max(now_, until);
            }
        }
        // Returns early, as a condition variable may: the caller looks again.
        changed.wait_for(lock, std::chrono::milliseconds(1));
    }

    const std::thread::id driver_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    TimePoint now_{};
};

const std::string kGbkLine = "\xb2\xc9\xbc\xaf\xcd\xea\xb3\xc9\xa3\xac\xcd\xcb\xb3\xf6";  // 采集完成，退出

struct HeldCase {
    const char* name;
    bool out_terminal;
    bool err_terminal;
    Written expected;
};

class HeldStreams : public ::testing::TestWithParam<HeldCase> {};

// Messages, warnings and status frames posted while both streams hold their
// writes: nothing waits, and once the streams go on, the texts arrive in order,
// the newest status frame standing for those skipped while the writer was behind.
TEST_P(HeldStreams, NothingWaitsAndEverythingArrivesInOrder) {
    const HeldCase& c = GetParam();
    FakeStreams streams;
    {
        // Both held alike and let go together: the order across them is kept.
        OutputWriter writer(streams.stream(Stream::out, c.out_terminal), streams.stream(Stream::err, c.err_terminal),
                            timed(std::chrono::seconds(2), std::chrono::hours(1)));
        platform::StdoutConsole console(writer);
        platform::StderrStatusLine status(writer);
        run_while_held(streams, [&] {
            console.write_line("one");
            status.show("10");
            status.show("9");
            status.show("8");
            status.warn("late");
            status.show("7");
            status.clear();
            console.write_line(kGbkLine);
        });
        writer.flush();
        EXPECT_EQ(streams.written(), c.expected);
    }
    EXPECT_EQ(streams.written(), c.expected) << "written again at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Output, HeldStreams,
    ::testing::Values(
        HeldCase{"redirected",
                 false,
                 false,
                 {{Stream::out, "one\n"}, {Stream::err, "quorcap: late\n"}, {Stream::out, kGbkLine + "\n"}}},
        HeldCase{"terminal",
                 true,
                 true,
                 {{Stream::out, "one\n"},
                  {Stream::err, platform::status_frame("8")},
                  {Stream::err, platform::status_erase()},
                  {Stream::err, "quorcap: late\n"},
                  {Stream::err, platform::status_frame("7")},
                  {Stream::err, platform::status_erase()},
                  {Stream::out, kGbkLine + "\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer's destructor delivers what the stream has not taken yet, however
// long the stream holds it.
TEST(OutputWriter, DestructionDeliversWhatIsLeft) {
    FakeStreams streams;
    std::thread operator_presses_ctrl_q;
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false));
        streams.close_gate();
        writer.post(Stream::out, "a\n");
        writer.post(Stream::err, "b\n");
        writer.post(Stream::out, "c\n");
        writer.post(Stream::out, "d\n");
        operator_presses_ctrl_q = std::thread([&] {
            streams.wait_until_held();
            streams.open_gate();
        });
    }
    operator_presses_ctrl_q.join();
    EXPECT_EQ(streams.written(),
              (Written{{Stream::out, "a\n"}, {Stream::err, "b\n"}, {Stream::out, "c\n"}, {Stream::out, "d\n"}}));
}

// A stream whose reader is gone takes nothing more; the other goes on.
TEST(OutputWriter, AStreamWithoutReaderDoesNotStopTheOther) {
    FakeStreams streams;
    streams.set_gone(Stream::out);
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false));
        platform::StdoutConsole console(writer);
        platform::StderrStatusLine status(writer);
        console.write_line("lost");
        status.warn("one");
        console.write_line("lost too");
        status.warn("two");
    }
    EXPECT_EQ(streams.written(), (Written{{Stream::err, "quorcap: one\n"}, {Stream::err, "quorcap: two\n"}}));
}

struct LineCase {
    const char* name;
    bool terminal;
    bool foreground;
    Written expected;
};

class StatusLineDrawing : public ::testing::TestWithParam<LineCase> {};

// Warnings each take one line; on a terminal in the foreground the status line
// is erased before a warning and drawn again after it; redirected, or in the
// background (a `&` job, the operator typing at the prompt), it is never drawn.
TEST_P(StatusLineDrawing, WarningsAndFrames) {
    const LineCase& c = GetParam();
    FakeStreams streams;
    streams.foreground_ = c.foreground;
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, c.terminal));
    platform::StderrStatusLine status(writer);
    status.show("3");
    writer.flush();
    status.warn("first");
    status.warn("second");
    status.show("2");
    writer.flush();
    status.show("1");
    status.clear();
    writer.flush();
    EXPECT_EQ(streams.written(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Output, StatusLineDrawing,
    ::testing::Values(LineCase{"redirected", false, true, {{Stream::err, "quorcap: first\n"}, {Stream::err, "quorcap: second\n"}}},
                      LineCase{"terminal_background", true, false, {{Stream::err, "quorcap: first\n"}, {Stream::err, "quorcap: second\n"}}},
                      LineCase{"terminal_foreground",
                               true,
                               true,
                               {{Stream::err, platform::status_frame("3")},
                                {Stream::err, platform::status_erase()},
                                {Stream::err, "quorcap: first\n"},
                                {Stream::err, "quorcap: second\n"},
                                {Stream::err, platform::status_frame("2")},
                                {Stream::err, platform::status_frame("1")},
                                {Stream::err, platform::status_erase()}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sent to the background between two frames (Ctrl+Z, `bg`): the shell has moved
// on to a prompt, so the old line is neither redrawn nor erased there; back in
// the foreground, drawing goes on.
TEST(StatusLineDrawing, ForegroundIsCheckedEachFrame) {
    FakeStreams streams;
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, true));
    platform::StderrStatusLine status(writer);
    status.show("3");
    writer.flush();
    streams.foreground_ = false;
    status.show("2");
    status.warn("late");
    writer.flush();
    streams.foreground_ = true;
    status.show("1");
    writer.flush();
    EXPECT_EQ(streams.written(), (Written{{Stream::err, platform::status_frame("3")},
                                          {Stream::err, "quorcap: late\n"},
                                          {Stream::err, platform::status_frame("1")}}));
}

// A full pipe nobody reads on standard output: the warnings still reach
// standard error, in their own order, once standard output is taken for blocked.
TEST(OutputWriter, ABlockedStreamNeverHoldsTheOthersLines) {
    FakeStreams streams;
    streams.block(Stream::out);
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                        timed(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
    platform::StdoutConsole console(writer);
    platform::StderrStatusLine status(writer);
    console.write_line("held");
    status.warn("one");
    console.write_line("held too");
    status.warn("two");
    EXPECT_TRUE(streams.wait_for_writes(2)) << "standard error waited behind the blocked standard output";
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(streams.written(), (Written{{Stream::err, "quorcap: one\n"}, {Stream::err, "quorcap: two\n"}}));
    // Lets the writing thread go: it ends its write and returns without another.
    streams.unblock();
    ASSERT_TRUE(streams.wait_for_writes(3));
    EXPECT_EQ(streams.written().back(), (std::pair<Stream, std::string>{Stream::out, "held\n"}));
}

using std::chrono::milliseconds;

struct FinishCase {
    const char* name;
    milliseconds final_wait;
    bool interrupted;  // an interrupt came before the end
    milliseconds ended_at;
    Written before_let_go;
};

class FinishWithABlockedStream : public ::testing::TestWithParam<FinishCase> {};

// Standard error blocked on a line, standard output's line behind it. The end
// never waits longer than the final wait; an interrupt ends it once all that is
// left is the blocked stream's: standard output's line, free to go once
// standard error counts as blocked, is written first. What is left is dropped,
// later posts too; the held write itself ends when the stream takes it.
TEST_P(FinishWithABlockedStream, EndsInTimeAndDropsOnlyTheBlockedStreamsRest) {
    const FinishCase& c = GetParam();
    FakeStreams streams;
    streams.block(Stream::err);
    FakeOutputTime time;
    time.advance = true;
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                            timed(c.final_wait, milliseconds(500), time.time()));
        writer.post(Stream::err, "stuck\n");
        streams.wait_until_held();
        writer.post(Stream::out, "after\n");
        EXPECT_FALSE(writer.finish([&] { return c.interrupted; }));
        if (!c.interrupted) {
            EXPECT_EQ(time.since_start(), c.ended_at);
        }
        EXPECT_EQ(streams.written(), c.before_let_go);
        writer.post(Stream::out, "too late\n");
    }
    streams.unblock();
    ASSERT_TRUE(streams.wait_for_write(Stream::err, "stuck\n"));
    Written expected = c.before_let_go;
    expected.emplace_back(Stream::err, "stuck\n");
    EXPECT_EQ(streams.written(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Output, FinishWithABlockedStream,
    ::testing::Values(FinishCase{"waited_out", milliseconds(50), false, milliseconds(50), {}},
                      FinishCase{"interrupted", std::chrono::hours(1), true, {}, {{Stream::out, "after\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookCase {
    const char* name;
    milliseconds interrupt_at;  // from the start of the blocked write
    milliseconds final_wait;
    milliseconds earliest_end;
};

class FinishLooks : public ::testing::TestWithParam<LookCase> {};

// A further Ctrl+C while a stream holds the end: the process ends within one
// look (10 ms) of the interrupt, or of the stream counting as blocked when the
// interrupt came before; without an interrupt, at the final wait.
TEST_P(FinishLooks, TheEndComesWithinALookOfTheInterrupt) {
    const LookCase& c = GetParam();
    FakeStreams streams;
    streams.block(Stream::err);
    FakeOutputTime time;
    time.advance = true;
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                        timed(c.final_wait, milliseconds(500), time.time()));
    writer.post(Stream::err, "stuck\n");
    streams.wait_until_held();
    EXPECT_FALSE(writer.finish([&] { return time.since_start() >= c.interrupt_at; }));
    EXPECT_GE(time.since_start(), c.earliest_end);
    EXPECT_LE(time.since_start(), c.earliest_end + milliseconds(10));
    streams.unblock();
}

INSTANTIATE_TEST_SUITE_P(
    Output, FinishLooks,
    ::testing::Values(LookCase{"interrupt_while_blocked", milliseconds(503), std::chrono::hours(1), milliseconds(503)},
                      LookCase{"interrupt_before_blocked", milliseconds(100), std::chrono::hours(1), milliseconds(500)},
                      LookCase{"no_interrupt", std::chrono::hours(2), milliseconds(2000), milliseconds(2000)}),
    [](const auto& info) { return std::string(info.param.name); });

// A second interrupt right after the first (a double Ctrl+C, the two hang-ups
// of a closing terminal) must not cost the lines a healthy stream has yet to
// write: here standard output is still inside its write, for less than
// blocked_after, when the end begins, and takes it once the end waits.
TEST(OutputWriter, AnInterruptAtTheEndDropsNothingFromAHealthyStream) {
    FakeStreams streams;
    FakeOutputTime time;
    time.on_wait = [&] { streams.open_gate(); };
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                        timed(std::chrono::hours(1), milliseconds(500), time.time()));
    streams.close_gate();
    writer.post(Stream::out, "cancelled\n");
    writer.post(Stream::err, "warning\n");
    streams.wait_until_held();
    EXPECT_TRUE(writer.finish([] { return true; }));
    streams.open_gate();
    EXPECT_EQ(streams.written(), (Written{{Stream::out, "cancelled\n"}, {Stream::err, "warning\n"}}));
}

// The same with the other stream blocked already: standard error has held its
// write past blocked_after when the cancel line starts on standard output. Only
// standard error is given up on; the cancel line, still inside its write, is
// written before the end.
TEST(OutputWriter, AnInterruptAtTheEndWaitsForTheHealthyStreamBesideABlockedOne) {
    FakeStreams streams;
    streams.block(Stream::err);
    FakeOutputTime time;
    time.on_wait = [&] { streams.open_gate(); };
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                            timed(std::chrono::hours(1), milliseconds(500), time.time()));
        writer.post(Stream::err, "stuck\n");
        streams.wait_until_writing(Stream::err);
        time.set(milliseconds(600));
        streams.close_gate();
        writer.post(Stream::out, "cancelled\n");
        streams.wait_until_writing(Stream::out);
        EXPECT_FALSE(writer.finish([] { return true; }));
        EXPECT_EQ(streams.written(), (Written{{Stream::out, "cancelled\n"}}));
        streams.open_gate();
    }
    streams.unblock();
}

TEST(OutputWriter, FinishReportsEverythingWritten) {
    FakeStreams streams;
    OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false));
    writer.post(Stream::out, "a\n");
    writer.post(Stream::err, "b\n");
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(streams.written(), (Written{{Stream::out, "a\n"}, {Stream::err, "b\n"}}));
}

// Standard output on a full disk: standard error says so once, the later
// messages are dropped, the warnings go on.
TEST(OutputWriter, AFailingStandardOutputIsSaidOnceOnStandardError) {
    FakeStreams streams;
    streams.set_failing(Stream::out, "No space left on device");
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                            {.stdout_failure_line = [](const std::string& reason) { return "lost (" + reason + ")"; }});
        platform::StdoutConsole console(writer);
        platform::StderrStatusLine status(writer);
        console.write_line("one");
        writer.flush();
        console.write_line("two");
        status.warn("warned");
        console.write_line("three");
    }
    EXPECT_EQ(streams.written(),
              (Written{{Stream::err, "quorcap: lost (No space left on device)\n"}, {Stream::err, "quorcap: warned\n"}}));
}

// Standard output fails on its last message just as the run ends: the end
// waits while the writer's thread is still making the failure line, which is
// then written, not dropped.
TEST(OutputWriter, TheEndWaitsForTheStandardOutputFailureLine) {
    FakeStreams streams;
    streams.set_failing(Stream::out, "No space left on device");
    std::mutex mutex;
    std::condition_variable changed;
    bool making = false;   // the writer's thread is inside stdout_failure_line
    bool let_go = false;   // the line may be made now
    const auto release = [&] {
        {
            const std::lock_guard lock(mutex);
            let_go = true;
        }
        changed.notify_all();
    };
    FakeOutputTime time;
    time.on_wait = release;
    platform::OutputSettings settings = timed(std::chrono::hours(1), milliseconds(500), time.time());
    settings.stdout_failure_line = [&](const std::string& reason) {
        std::unique_lock lock(mutex);
        making = true;
        changed.notify_all();
        changed.wait(lock, [&] { return let_go; });
        return "lost (" + reason + ")";
    };
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false), settings);
        writer.post(Stream::out, "last\n");
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return making; });
        }
        EXPECT_TRUE(writer.finish());
        EXPECT_EQ(streams.written(), (Written{{Stream::err, "quorcap: lost (No space left on device)\n"}}));
        release();  // a writer that did not wait still holds its thread here
    }
}

// The run record keeps the warnings in the order standard error gets them,
// also when the writer's thread says that standard output failed just while
// the run says a warning: the failure comes as the status line is cleared for
// the warning, between the moment the warning is kept and the moment it is
// posted.
TEST(OutputWriter, WarningsAreKeptInTheOrderTheyAreSaid) {
    FakeStreams streams;
    streams.block(Stream::out);
    streams.set_failing(Stream::out, "No space left on device");
    const std::string failure = "quorcap: " + run::stdout_failure_text("No space left on device") + "\n";
    bool warning = false;
    OutputStream err = streams.stream(Stream::err, true);
    err.in_foreground = [&] {
        if (warning) {
            streams.unblock();
            // Not written in a second: the writer waits for the warning to be posted.
            streams.wait_for_write(Stream::err, failure, std::chrono::seconds(1));
        }
        return true;
    };
    std::vector<std::string> kept;
    {
        run::ConsoleStreams console(streams.stream(Stream::out, false), std::move(err));
        console.output.post(Stream::out, "message\n");
        streams.wait_until_held();
        console.status_line.show("12 s");  // a warning clears it first
        warning = true;
        console.warnings.warn("the warning");
        warning = false;
        EXPECT_TRUE(console.output.finish());
        kept = console.warnings.warnings();
    }
    std::vector<std::string> said;
    for (const auto& [stream, bytes] : streams.written()) {
        if (stream == Stream::err && bytes.starts_with("quorcap: ")) said.push_back(bytes.substr(9, bytes.size() - 10));
    }
    EXPECT_EQ(said, kept);
    EXPECT_EQ(kept.size(), 2u);
}

// A reader that is gone is no news for the operator: nothing is said.
TEST(OutputWriter, AGoneReaderOfStandardOutputIsNotSaid) {
    FakeStreams streams;
    streams.set_gone(Stream::out);
    {
        OutputWriter writer(streams.stream(Stream::out, false), streams.stream(Stream::err, false),
                            {.stdout_failure_line = [](const std::string& reason) { return "lost (" + reason + ")"; }});
        writer.post(Stream::out, "one\n");
    }
    EXPECT_TRUE(streams.written().empty());
}

}  // namespace
}  // namespace quorcap::test
