#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <limits>
#include <string_view>

#include "platform/output_writer.h"
#include "platform/record_file.h"

namespace quorcap::platform {

// The run as the interrupt handling sees it. Called from a signal handler
// (POSIX) or a console control thread (Windows): lock-free atomics only.
class InterruptTarget {
public:
    virtual void cancel() noexcept = 0;               // stop waiting, release the card, exit 1
    virtual bool card_released() const noexcept = 0;  // the run no longer holds the card

protected:
    ~InterruptTarget() = default;
};

// After the first interrupt, a further one ends the process once the card has
// been held this long (a card library call that never returns).
inline constexpr std::int64_t kForceQuitAfterMs = 5000;

// The first interrupt cancels. Signal-safe.
class InterruptPolicy {
public:
    enum class Action { cancel, ignore, force_quit };
    // `now_ms`: a monotonic clock.
    Action on_interrupt(std::int64_t now_ms, bool card_released,
                        std::int64_t grace_ms = kForceQuitAfterMs) noexcept;

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> first_ms_{kNone};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The record a forced quit leaves, written by tell_force_quit with the exit
// status; each replaces the one before. Kept until the process ends, since a
// handler may be writing an earlier one.
void write_on_force_quit(PreparedRecord record);
// Just before a forced quit ends the process, with the exit status a shell
// will see (128 + the signal). POSIX: called in a signal handler, so it makes
// async-signal-safe calls only. Windows ends the process without it.
void tell_force_quit(int exit_status) noexcept;

// Signal-safe on POSIX (clock_gettime).
std::int64_t monotonic_ms() noexcept;

// Plain function pointers: a signal handler calls now_ms. Tests drive the clock.
struct InterruptTiming {
    std::int64_t (*now_ms)() = nullptr;    // monotonic; null: monotonic_ms
    void (*pause_ms)(int ms) = nullptr;   // between looks at the release; null: a real sleep
    std::int64_t grace_ms = kForceQuitAfterMs;
};

// False when the grace period passed with the card still held.
bool released_within_grace(const InterruptTarget& target, const InterruptTiming& timing);

// Without the line end.
std::string_view force_quit_hint();

// POSIX: the README's signal table; Windows: Ctrl+C, Ctrl+Break, closing the
// console. A signal ignored when the process started stays ignored. A card
// still held after the grace period is said on standard error. Once an
// interrupt has come, every wait_for_wake ends at once.
void install_interrupt_handlers(InterruptTarget& target, const InterruptTiming& timing = {});

// May return false early (another signal): the caller checks the time.
bool wait_for_wake(std::int64_t timeout_ns);

// Counts every interrupt, ignored ones too. Signal-safe.
std::uint32_t interrupts_so_far() noexcept;

// The Ctrl+Z note and the force-quit hint, said from the watch thread: no
// handler writes to a stream that could block it. Each is handed to `keep`.
void send_interrupt_notes_to(const OutputWriter& writer, KeepAndSay keep);

// A mask inherited across exec would hold them off for the whole run. Nothing to do on Windows.
void unblock_handled_signals();

// Lives while the card is held: a job-control stop would keep the card and
// stall the card library's threads, overrunning the card's buffer. SIGTTIN and
// SIGTTOU stay ignored from then on; Ctrl+Z is held off while it lives.
// Nothing to do on Windows.
class JobStopGuard {
public:
    JobStopGuard();
    ~JobStopGuard();
    JobStopGuard(const JobStopGuard&) = delete;
    JobStopGuard& operator=(const JobStopGuard&) = delete;
};

}  // namespace quorcap::platform
