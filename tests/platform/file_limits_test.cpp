// The platform's facts about what may cut a recording short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_limits.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>
#endif

namespace quorcap::platform {
namespace {

TEST(FreeSpace, IsKnownForAFolderAndNotForAMissingOne) {
    const auto room = free_space(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(room.has_value());
    EXPECT_GT(*room, 0u);
    EXPECT_FALSE(free_space((std::filesystem::temp_directory_path() / "quorcap-no-such-folder" / "x").string()));
}

#ifndef _WIN32
// The room this user may write (f_bavail), not the blocks kept for root
// (f_bfree): on a disk full but for root's reserve a non-root run stores nothing.
TEST(FreeSpace, IsWhatThisUserMayWrite) {
    const std::string folder = std::filesystem::current_path().string();
    struct statvfs before {}, after {};
    ASSERT_EQ(statvfs(folder.c_str(), &before), 0);
    const auto room = free_space(folder);
    ASSERT_EQ(statvfs(folder.c_str(), &after), 0);
    ASSERT_TRUE(room.has_value());
    const auto bytes = [](const struct statvfs& info, fsblkcnt_t blocks) {
        return static_cast<std::uint64_t>(blocks) * info.f_frsize;
    };
    // Other writers on the file system: the reading lies between the two, give or take 16 MiB.
    constexpr std::uint64_t kSlack = 16u << 20;
    const std::uint64_t low = std::min(bytes(before, before.f_bavail), bytes(after, after.f_bavail));
    const std::uint64_t high = std::max(bytes(before, before.f_bavail), bytes(after, after.f_bavail));
    EXPECT_GE(*room + kSlack, low);
    EXPECT_LE(*room, high + kSlack);
    if (before.f_bfree - before.f_bavail < (2 * kSlack) / before.f_frsize) {
        std::printf("note: %s keeps no blocks for root; f_bfree and f_bavail agree here\n", folder.c_str());
    }
}
#endif

#ifndef _WIN32
// Writes over a 4 KiB `ulimit -f`; returns 0, or 10 + the first check that failed.
int write_over_the_limit(const rlimit& before) {
    watch_file_size_limit();
    const bool noted_before = file_size_limit_exceeded();
    rlimit lowered = before;
    lowered.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) return 2;
    const bool limit_seen = file_size_limit() == std::optional<std::uint64_t>(4096);
    const auto path = std::filesystem::temp_directory_path() / ("quorcap-fsize-" + std::to_string(getpid()));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(8192, 'q');
    const ssize_t first = write(fd, block.data(), block.size());
    const ssize_t second = write(fd, block.data(), block.size());
    const int second_errno = errno;
    close(fd);
    std::filesystem::remove(path);
    setrlimit(RLIMIT_FSIZE, &before);
    const bool unlimited_again = before.rlim_cur != RLIM_INFINITY || !file_size_limit().has_value();
    const bool checks[] = {
        !noted_before,  limit_seen, first == 4096, second == -1, second_errno == EFBIG, file_size_limit_exceeded(),
        unlimited_again};
    for (std::size_t i = 0; i < std::size(checks); ++i) {
        if (!checks[i]) return 10 + static_cast<int>(i);
    }
    return 0;
}

// A write over `ulimit -f` fails short and is noted; the process lives on.
// The note stays for the rest of the process, so each try runs in a child.
TEST(FileSizeLimit, WriteOverTheLimitIsNotedNotFatal) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard file-size limit below 4 KiB";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(write_over_the_limit(before)), ::testing::ExitedWithCode(0), "");
}

// Over a 4 KiB limit, writes of this program's own output, then of a recording:
// only the second is the recording's. Returns 0, or 10 + the first check that failed.
int own_output_then_recording_over_the_limit(const rlimit& before) {
    watch_file_size_limit();
    rlimit lowered = before;
    lowered.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) return 2;
    const auto path = std::filesystem::temp_directory_path() / ("quorcap-fsize-own-" + std::to_string(getpid()));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(8192, 'q');
    (void)!write(fd, block.data(), block.size());
    {
        const OwnOutputWrites own;
        (void)!write(fd, block.data(), block.size());
    }
    const bool own_only = own_output_exceeded_file_size_limit() && !file_size_limit_exceeded();
    (void)!write(fd, block.data(), block.size());
    const bool then_recording = file_size_limit_exceeded();
    close(fd);
    std::filesystem::remove(path);
    setrlimit(RLIMIT_FSIZE, &before);
    const bool checks[] = {file_size_limit_watched(), own_only, then_recording};
    for (std::size_t i = 0; i < std::size(checks); ++i) {
        if (!checks[i]) return 10 + static_cast<int>(i);
    }
    return 0;
}

// `ulimit -f` and stdout appended to a log that reaches it: the log's write
// goes over, the recording is whole.
TEST(FileSizeLimit, OwnOutputOverTheLimitIsNotTheRecordings) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard file-size limit below 4 KiB";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(own_output_then_recording_over_the_limit(before)), ::testing::ExitedWithCode(0), "");
}
#else
TEST(FileSizeLimit, WindowsHasNone) {
    watch_file_size_limit();
    EXPECT_FALSE(file_size_limit().has_value());
    EXPECT_FALSE(file_size_limit_exceeded());
}
#endif

}  // namespace
}  // namespace quorcap::platform
