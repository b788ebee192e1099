// The run's streams on real descriptors: a descriptor another process made
// non-blocking, a full device, a reader that is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/output_writer.h"

namespace quorcap::platform {
namespace {

class PosixOutput : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

OutputSettings waiting_long() {
    OutputSettings settings;
    settings.final_wait = std::chrono::hours(1);
    return settings;
}

// Everything that arrives on `fd` until its writers are all gone.
std::string read_to_end(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return got;
        }
    }
}

// A shared pipe made O_NONBLOCK by someone else and read slowly: a write that
// finds it full waits for room, it does not take the stream for ended.
TEST_F(PosixOutput, ANonBlockingStreamLosesNothing) {
    EXPECT_EXIT(
        {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::exit(20);
            close(ends[1]);
            fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
            fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096);
            std::string sent;
            for (int i = 0; i < 2000; ++i) sent += "line " + std::to_string(i) + " of the run's output\n";
            std::string got;
            std::thread reader([&] {
                usleep(100'000);  // the writer meets a full pipe first
                got = read_to_end(ends[0]);
            });
            {
                OutputWriter writer(standard_output(), standard_error(), waiting_long());
                for (std::size_t at = 0; at < sent.size(); at += 1000) writer.post(Stream::out, sent.substr(at, 1000));
                if (!writer.finish()) std::exit(1);
            }
            close(STDOUT_FILENO);
            reader.join();
            std::exit(got == sent ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Standard output on /dev/full: standard error says so once, with the reason.
TEST_F(PosixOutput, AFullDeviceIsSaidOnce) {
    EXPECT_EXIT(
        {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) std::exit(20);
            bool finished = false;
            {  // The writer's threads end before the exit (ThreadSanitizer reports any left).
                OutputWriter writer(standard_output(), standard_error(),
                                    {.stdout_failure_line = [](const std::string& reason) { return "lost (" + reason + ")"; }});
                writer.post(Stream::out, "one\n");
                writer.post(Stream::out, "two\n");
                writer.flush();
                writer.post(Stream::out, "three\n");
                finished = writer.finish();
            }
            std::exit(finished ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^quorcap: lost \\(No space left on device\\)\n$");
}

// A reader that is gone (a closed pipe) ends standard output in silence.
TEST_F(PosixOutput, AGoneReaderIsNotSaid) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_IGN);
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) std::exit(20);
            close(ends[0]);
            close(ends[1]);
            bool finished = false;
            {  // The writer's threads end before the exit (ThreadSanitizer reports any left).
                OutputWriter writer(standard_output(), standard_error(),
                                    {.stdout_failure_line = [](const std::string& reason) { return "lost (" + reason + ")"; }});
                writer.post(Stream::out, "one\n");
                finished = writer.finish();
            }
            std::exit(finished ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace quorcap::platform
