#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "counting_interrupt_target.h"
#include "sanitizers.h"
#include "platform/descriptors.h"
#include "platform/interrupts.h"

namespace quorcap::platform {
namespace {

using test::CountingInterruptTarget;

// Each case installs process-wide handlers and spends the one first interrupt,
// so it runs in a fresh child process.
class PosixInterrupt : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A monotonic clock the grace period's watch drives: each pause moves it on.
std::atomic<std::int64_t> g_fake_ms{1'000'000};
std::int64_t fake_now() { return g_fake_ms.load(); }
void fake_pause(int ms) { g_fake_ms += ms; }
constexpr InterruptTiming kFakeTiming{fake_now, fake_pause, kForceQuitAfterMs};
// Time stands still: the grace period never passes while a case raises its signals.
void frozen_pause(int) { usleep(1000); }
constexpr InterruptTiming kFrozenTiming{fake_now, frozen_pause, kForceQuitAfterMs};

// Standard error into a pipe, so that the child reads what the watch says.
int capture_stderr() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) std::exit(20);
    close(ends[1]);
    return ends[0];
}

// What arrived within `limit_ms` (a guard against a hang, not a measurement).
std::string read_within(int fd, int limit_ms) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, limit_ms) <= 0) return {};
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

struct SignalCase {
    int signal_number;
    const char* name;
    bool interrupts;  // else ignored
};

class PosixSignal : public PosixInterrupt, public ::testing::WithParamInterface<SignalCase> {};

// No signal from outside ends the run with the card held: each either cancels
// once (repeats do nothing) or is ignored.
TEST_P(PosixSignal, CancelsOnceOrIsIgnored) {
    const SignalCase c = GetParam();
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            raise(c.signal_number);
            raise(c.signal_number);  // a double Ctrl+C, or SIGHUP twice as a terminal closes
            const int after_two = target.cancels;
            raise(SIGINT);
            std::exit(after_two == (c.interrupts ? 1 : 0) && target.cancels == 1 ? 0 : 10 + after_two);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, PosixSignal,
    ::testing::Values(SignalCase{SIGINT, "SIGINT", true}, SignalCase{SIGTERM, "SIGTERM", true},
                      SignalCase{SIGHUP, "SIGHUP", true}, SignalCase{SIGQUIT, "SIGQUIT", true},
                      SignalCase{SIGXCPU, "SIGXCPU", true}, SignalCase{SIGPWR, "SIGPWR", true},
                      SignalCase{SIGPIPE, "SIGPIPE", false}, SignalCase{SIGXFSZ, "SIGXFSZ", false},
                      SignalCase{SIGUSR1, "SIGUSR1", false}, SignalCase{SIGUSR2, "SIGUSR2", false},
                      SignalCase{SIGALRM, "SIGALRM", false}, SignalCase{SIGVTALRM, "SIGVTALRM", false},
                      SignalCase{SIGPROF, "SIGPROF", false}, SignalCase{SIGIO, "SIGIO", false},
                      SignalCase{SIGTRAP, "SIGTRAP", false}, SignalCase{SIGSYS, "SIGSYS", false},
                      SignalCase{SIGSTKFLT, "SIGSTKFLT", false}, SignalCase{SIGRTMIN, "SIGRTMIN", false},
                      SignalCase{SIGRTMAX, "SIGRTMAX", false}),
    [](const auto& info) { return std::string(info.param.name); });

// nohup ignores SIGHUP, a non-interactive shell ignores SIGINT for `&` jobs:
// those stay ignored, so a logout does not cancel the capture. A handler the
// card library set before is kept.
TEST_F(PosixInterrupt, SignalsIgnoredOrHandledAtStartStayThatWay) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            signal(SIGUSR1, +[](int) { std::_Exit(0); });
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            raise(SIGHUP);
            if (target.cancels != 0) std::exit(1);
            raise(SIGUSR1);
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixInterrupt, AnInterruptEndsAWaitAtOnceAndEveryLaterOne) {
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            const bool slept_out = !wait_for_wake(20'000'000);
            // Sent from another thread, as a signal may reach any thread of the process.
            std::thread sender([] { kill(getpid(), SIGTERM); });
            const bool woken = wait_for_wake(20'000'000'000);
            sender.join();
            const bool later_at_once = wait_for_wake(20'000'000'000);
            std::exit(slept_out && woken && later_at_once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The watch sees the grace period pass on the injected clock: the hint comes
// once, after the interrupt, never for a stray SIGALRM.
TEST_F(PosixInterrupt, ACardStillHeldAfterTheGracePeriodIsToldHowToForceQuitOnce) {
    EXPECT_EXIT(
        {
            const int said = capture_stderr();
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFakeTiming);
            for (int i = 0; i < 100; ++i) raise(SIGALRM);
            if (!read_within(said, 0).empty()) std::exit(1);
            const std::int64_t interrupted_at = fake_now();
            raise(SIGINT);
            const std::string hint = read_within(said, 20'000);
            if (hint != std::string(force_quit_hint()) + "\n") std::exit(2);
            if (fake_now() - interrupted_at < kForceQuitAfterMs) std::exit(3);
            for (int i = 0; i < 100; ++i) raise(SIGALRM);
            std::exit(read_within(said, 0).empty() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// On a terminal the hint first clears a half-drawn status line.
TEST_F(PosixInterrupt, TheHintStartsOnACleanTerminalLine) {
    EXPECT_EXIT(
        {
            const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
            if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) std::exit(20);
            const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
            if (side < 0 || dup2(side, STDERR_FILENO) < 0) std::exit(21);
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFakeTiming);
            raise(SIGINT);
            std::string shown;
            while (shown.find("force quit") == std::string::npos) {
                const std::string more = read_within(terminal, 20'000);
                if (more.empty()) std::exit(1);
                shown += more;
            }
            std::exit(shown.starts_with(std::string("\r\x1b[K") + std::string(force_quit_hint())) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// The escape hatch for a card library call that never returns.
TEST_F(PosixInterrupt, ASecondInterruptPastTheGracePeriodEndsTheProcess) {
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            raise(SIGINT);
            raise(SIGINT);
            if (target.cancels != 1) std::exit(1);
            g_fake_ms += kForceQuitAfterMs;
            raise(SIGINT);
            std::exit(2);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(PosixInterrupt, ACardReleasedInTimeGetsNoHint) {
    EXPECT_EXIT(
        {
            const int said = capture_stderr();
            static CountingInterruptTarget target;
            // Released after a few looks: the watch's pause is the run's release.
            static std::atomic<int> looks{0};
            install_interrupt_handlers(target, InterruptTiming{fake_now, +[](int ms) {
                                                                  g_fake_ms += ms;
                                                                  if (++looks == 3) target.released = true;
                                                              },
                                                              kForceQuitAfterMs});
            raise(SIGINT);
            // Until the watch has looked three times, then a little longer for a hint that must not come.
            for (int i = 0; i < 2000 && looks < 3; ++i) usleep(1000);
            std::exit(looks == 3 && read_within(said, 200).empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Ctrl+Z while the card is held would keep it and stall the card library's threads.
TEST_F(PosixInterrupt, StopsAreIgnoredWhileTheCardIsHeldAndSaidOnce) {
    EXPECT_EXIT(
        {
            const int said = capture_stderr();
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            struct sigaction seen {};
            bool ignored = true;
            std::string note;
            {
                const JobStopGuard held;
                for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
                    sigaction(stop, nullptr, &seen);
                    ignored = ignored && seen.sa_handler != SIG_DFL;
                }
                if (ignored) {
                    raise(SIGTSTP);
                    note = read_within(said, 20'000);
                    raise(SIGTSTP);
                    if (!read_within(said, 200).empty()) std::exit(2);
                }
            }
            // Ctrl+Z works again; terminal reads and writes from the background stay harmless.
            sigaction(SIGTSTP, nullptr, &seen);
            bool restored = seen.sa_handler == SIG_DFL;
            for (const int stop : {SIGTTIN, SIGTTOU}) {
                sigaction(stop, nullptr, &seen);
                restored = restored && seen.sa_handler == SIG_IGN;
            }
            if (!note.starts_with("quorcap: Ctrl+Z ignored while the card is held") || note.back() != '\n' ||
                note.find('\n') != note.size() - 1) {
                std::exit(3);
            }
            std::exit(ignored && restored && target.cancels == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Raises each stop while the card is held, in a process group of its own (an
// orphaned group would drop the stops anyway): the process must not stop.
TEST(JobStops, DoNotStopTheProcessWhileTheCardIsHeld) {
    for (const int stop : {SIGTTOU, SIGTTIN, SIGTSTP}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setpgid(0, 0);
            const JobStopGuard held;
            raise(stop);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        if (WIFSTOPPED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << strsignal(stop) << " stopped the process while the card was held";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(stop);
    }
}

// Standard error a full pipe nobody reads (a terminal stopped with Ctrl+S):
// the Ctrl+Z handler returns at once, the note waits on another thread.
TEST_F(PosixInterrupt, ACtrlZWithStandardErrorBlockedDoesNotHoldTheRun) {
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) std::exit(20);
            fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
            while (write(STDERR_FILENO, "x", 1) == 1) {
            }
            fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) & ~O_NONBLOCK);
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            // A guard against the hang this case is about.
            std::thread([] {
                sleep(20);
                _exit(3);
            }).detach();
            const JobStopGuard held;
            raise(SIGTSTP);
            raise(SIGTSTP);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PosixInterrupt, StopsIgnoredAtStartStayIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGTSTP, SIG_IGN);
            { const JobStopGuard held; }
            struct sigaction seen {};
            sigaction(SIGTSTP, nullptr, &seen);
            std::exit(seen.sa_handler == SIG_IGN ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct DescriptorCase {
    const char* name;
    rlim_t limit;
    bool warned;
};

class Descriptors : public PosixInterrupt, public ::testing::WithParamInterface<DescriptorCase> {};

// Under `ulimit -n 5` the standard streams and the wake-up pipe take them all.
TEST_P(Descriptors, FewLeftForTheCardLibraryAreWarned) {
    const DescriptorCase c = GetParam();
    if (test::kBuiltWithSanitizer && c.limit < 64) GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    EXPECT_EXIT(
        {
            CountingInterruptTarget target;
            install_interrupt_handlers(target, kFrozenTiming);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = c.limit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(2);
            const std::string warning = descriptor_shortage();
            std::exit(warning.empty() != c.warned ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, Descriptors,
                         ::testing::Values(DescriptorCase{"none_left", 5, true}, DescriptorCase{"a_few_left", 10, true},
                                           DescriptorCase{"plenty", 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
