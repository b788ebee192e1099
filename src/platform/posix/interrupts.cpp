#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ctime>
#include <string>

#include "platform/interrupts.h"
#include "platform/output_writer.h"
#include "platform/posix/system_calls.h"
#include "platform/status_line.h"

namespace quorcap::platform {
namespace {

InterruptTarget* g_target = nullptr;
InterruptPolicy g_policy;
InterruptTiming g_timing;
std::atomic<std::uint32_t> g_interrupts{0};  // every interrupt signal, written by the handler
// A signal may reach any thread (the card library has its own), so EINTR alone
// would not wake the main thread's sleep; the handler posts this semaphore,
// which stays posted. A futex wait: the start wait's ten wake-ups a second cost
// no more than a bare sleep's, where a poll on a pipe cost half as much again.
sem_t g_wake_sem;
bool g_wake_sem_ready = false;
// For the watch thread: the first interrupt writes a byte nobody reads, so
// every later poll returns at once.
int g_wake[2] = {-1, -1};
// A Ctrl+Z held off writes a byte here for the watch thread to say.
int g_notes[2] = {-1, -1};
bool g_stderr_is_terminal = false;
std::atomic<bool> g_stop_told{false};  // written by the watch thread
// Guards g_post and g_keep, which the watch thread reads; unset: straight to
// standard error.
std::mutex g_post_mutex;
// Never destroyed: the watch thread is never joined and may still post while
// the static destructors run.
std::function<void(Stream, std::string)>& g_post = *new std::function<void(Stream, std::string)>;
KeepAndSay& g_keep = *new KeepAndSay;

// Every signal whose default action ends the process, but the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), which stay as they are.
const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU,
#ifdef SIGPWR
                           SIGPWR,
#endif
};
const int kIgnored[] = {SIGPIPE, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGTRAP, SIGSYS,
#ifdef SIGSTKFLT
                        SIGSTKFLT,
#endif
};

const int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction g_before_held[3];

constexpr char kStopNote[] =
    "quorcap: Ctrl+Z ignored while the card is held: a stopped run keeps the card, stalls the card library's "
    "storing and overruns the card's buffer; press Ctrl+C to cancel the run instead\n";

// Written here when there is no writer, blocking this thread only.
void tell(std::string line) {
    const std::lock_guard lock(g_post_mutex);
    constexpr std::string_view kPrefix = "quorcap: ";
    const bool warning = line.starts_with(kPrefix) && line.ends_with('\n');
    const std::string text = warning ? line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1) : std::string();
    if (g_stderr_is_terminal) line.insert(0, status_erase());
    const auto say = [&line] {
        if (g_post) {
            g_post(Stream::err, std::move(line));
            return;
        }
        std::string_view left = line;
        (void)write_across_signals(STDERR_FILENO, left);  // failed: nowhere to say it
    };
    if (g_keep && warning) {
        g_keep(text, say);
    } else {
        say();
    }
}

void on_interrupt(int signal_number) {
    const int saved_errno = errno;
    g_interrupts.fetch_add(1);
    switch (g_policy.on_interrupt(g_timing.now_ms(), g_target->card_released(), g_timing.grace_ms)) {
    case InterruptPolicy::Action::cancel:
        g_target->cancel();
        if (g_wake_sem_ready) sem_post(&g_wake_sem);
        if (write(g_wake[1], "!", 1) < 0) {
            // No pipe: the release goes unwatched.
        }
        break;
    case InterruptPolicy::Action::ignore:
        break;
    case InterruptPolicy::Action::force_quit:
        tell_force_quit(128 + signal_number);
        // Ends the process once this handler returns and unblocks the signal.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        break;
    }
    errno = saved_errno;
}

void on_stop_request(int) {
    const int saved_errno = errno;
    if (write(g_notes[1], "z", 1) < 0) {
        // No pipe, or a byte already waits: the note is said once anyway.
    }
    errno = saved_errno;
}

bool currently(int signal_number, void (*disposition)(int)) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == disposition;
}

void set(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the card library's own calls go on
    sigaction(signal_number, &action, nullptr);
}

// Keeps the wake-up pipe off 0, 1 and 2, which belong to the standard streams.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

void open_pipe(int (&pipe_ends)[2]) {
    if (pipe_ends[0] >= 0) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ends[0] = above_standard_streams(ends[0]);
    ends[1] = above_standard_streams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        if (ends[0] >= 0) close(ends[0]);
        if (ends[1] >= 0) close(ends[1]);
        return;
    }
    pipe_ends[0] = ends[0];
    pipe_ends[1] = ends[1];
}

// The force-quit hint and the Ctrl+Z note come from a thread of their own. Not
// a timeout in a wait the run already makes: the run waits only between card
// library calls, and the hint is needed just when the main thread is inside one
// that does not return (a hanging apply_datas_c or c_deletedevice). Nor from
// the handler: it must not write to a stream that could block it.
void watch_release() {
    bool interrupted = false;
    for (;;) {
        pollfd ready[2] = {{g_notes[0], POLLIN, 0}, {interrupted ? -1 : g_wake[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            char drained[64];
            while (read(g_notes[0], drained, sizeof drained) > 0) {
            }
            if (!g_stop_told.exchange(true)) tell(kStopNote);
        }
        if ((ready[1].revents & POLLIN) != 0) {
            interrupted = true;
            if (!released_within_grace(*g_target, g_timing)) tell(std::string(force_quit_hint()) + '\n');
        }
    }
}

void start_release_watch() {
    if (g_wake[0] < 0 || g_notes[0] < 0) return;
    // Signals go to the other threads; this one only watches. With no thread
    // to spare the release goes unwatched; the interrupts still work.
    (void)start_thread_blocking_signals(watch_release);
}

}  // namespace

void install_interrupt_handlers(InterruptTarget& target, const InterruptTiming& timing) {
    g_target = &target;
    g_timing = timing;
    if (g_timing.now_ms == nullptr) g_timing.now_ms = monotonic_ms;
    g_stderr_is_terminal = isatty(STDERR_FILENO) == 1;
    const bool first_install = g_wake[0] < 0;
    if (!g_wake_sem_ready) g_wake_sem_ready = sem_init(&g_wake_sem, 0, 0) == 0;
    open_pipe(g_wake);
    open_pipe(g_notes);
    if (first_install) start_release_watch();
    // nohup, or `&` in a non-interactive shell: what was ignored stays ignored.
    for (const int signal_number : kInterrupts) {
        if (!currently(signal_number, SIG_IGN)) set(signal_number, on_interrupt);
    }
    // Ignored only where nothing else (the card library) handles them: a write
    // over the file size limit or into a closed pipe then fails instead.
    for (const int signal_number : kIgnored) {
        if (currently(signal_number, SIG_DFL)) signal(signal_number, SIG_IGN);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        if (currently(signal_number, SIG_DFL)) signal(signal_number, SIG_IGN);
    }
}

bool wait_for_wake(std::int64_t timeout_ns) {
    constexpr std::int64_t kSecondNs = 1'000'000'000;
    if (!g_wake_sem_ready) {
        const timespec timeout{static_cast<time_t>(timeout_ns / kSecondNs), static_cast<long>(timeout_ns % kSecondNs)};
        nanosleep(&timeout, nullptr);
        return false;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const std::int64_t nanoseconds = deadline.tv_nsec + timeout_ns % kSecondNs;
    deadline.tv_sec += static_cast<time_t>(timeout_ns / kSecondNs + nanoseconds / kSecondNs);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kSecondNs);
    for (;;) {
        // Tried first: ThreadSanitizer defers a handler to its next intercepted
        // call, which sem_clockwait is not, so the post is seen now, not at the deadline.
        if (sem_trywait(&g_wake_sem) == 0 || sem_clockwait(&g_wake_sem, CLOCK_MONOTONIC, &deadline) == 0) {
            sem_post(&g_wake_sem);  // kept posted for every later wait
            return true;
        }
        if (errno != EINTR) return false;
    }
}

std::uint32_t interrupts_so_far() noexcept { return g_interrupts.load(); }

void send_interrupt_notes_to(const OutputWriter& writer, KeepAndSay keep) {
    const std::lock_guard lock(g_post_mutex);
    g_post = writer.poster();
    g_keep = std::move(keep);
}

void unblock_handled_signals() {
    sigset_t handled;
    sigemptyset(&handled);
    for (const int signal_number : kInterrupts) sigaddset(&handled, signal_number);
    for (const int signal_number : kStops) sigaddset(&handled, signal_number);
    sigaddset(&handled, SIGXFSZ);
    sigaddset(&handled, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

// One system call per signal: this runs just before the card is opened.
JobStopGuard::JobStopGuard() {
    for (int i = 0; i < 3; ++i) {
        // A background terminal read or write must find SIGTTIN/SIGTTOU ignored:
        // it would stop the process, or be retried forever under a handler.
        struct sigaction during {};
        during.sa_handler = kStops[i] == SIGTSTP ? on_stop_request : SIG_IGN;
        sigemptyset(&during.sa_mask);
        during.sa_flags = SA_RESTART;
        sigaction(kStops[i], &during, &g_before_held[i]);
        // Ignored at start (nohup, a job of a non-interactive shell): stays so, without a note.
        if (kStops[i] == SIGTSTP && g_before_held[i].sa_handler == SIG_IGN) {
            sigaction(kStops[i], &g_before_held[i], nullptr);
        }
    }
}

// Ctrl+Z works again once the card is released. SIGTTIN and SIGTTOU stay
// ignored: the last lines, written in the background to a `stty tostop`
// terminal, must not stop a run that has finished.
JobStopGuard::~JobStopGuard() { sigaction(SIGTSTP, &g_before_held[0], nullptr); }

}  // namespace quorcap::platform
