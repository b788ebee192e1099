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
    const auto room = read_space(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(room.read);
    EXPECT_GT(room.available_bytes, 0u);
    EXPECT_GE(room.free_bytes, room.available_bytes);
    EXPECT_FALSE(read_space((std::filesystem::temp_directory_path() / "quorcap-no-such-folder" / "x").string()).read);
}

#ifndef _WIN32
// Both the room an unprivileged user may write (f_bavail) and the room with
// root's reserve (f_bfree), and whether this process may use the reserve.
TEST(FreeSpace, IsWhatThisUserMayWriteAndWhatRootMay) {
    const std::string folder = std::filesystem::current_path().string();
    struct statvfs before {}, after {};
    ASSERT_EQ(statvfs(folder.c_str(), &before), 0);
    const auto room = read_space(folder);
    ASSERT_EQ(statvfs(folder.c_str(), &after), 0);
    ASSERT_TRUE(room.read);
    EXPECT_EQ(room.may_use_reserve, geteuid() == 0);
    const auto bytes = [](const struct statvfs& info, fsblkcnt_t blocks) {
        return static_cast<std::uint64_t>(blocks) * info.f_frsize;
    };
    // Other writers on the file system: the reading lies between the two, give or take 16 MiB.
    constexpr std::uint64_t kSlack = 16u << 20;
    const auto between = [&](std::uint64_t value, fsblkcnt_t statvfs::*field) {
        const std::uint64_t low = std::min(bytes(before, before.*field), bytes(after, after.*field));
        const std::uint64_t high = std::max(bytes(before, before.*field), bytes(after, after.*field));
        return value + kSlack >= low && value <= high + kSlack;
    };
    EXPECT_TRUE(between(room.available_bytes, &statvfs::f_bavail));
    EXPECT_TRUE(between(room.free_bytes, &statvfs::f_bfree));
    if (before.f_bfree - before.f_bavail < (2 * kSlack) / before.f_frsize) {
        std::printf("note: %s keeps no blocks for root; f_bfree and f_bavail agree here\n", folder.c_str());
    }
}

// A file system whose inodes are all used: the reading says none is left.
TEST(FreeSpace, CountsTheFilesLeftToCreate) {
    const auto folder = std::filesystem::temp_directory_path() / ("quorcap-inodes-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string mount_folder = folder.string();
    const std::string mount = "mount -t tmpfs -o size=1m,nr_inodes=2 quorcap-inodes '" + mount_folder + "' 2>/dev/null";
    if (geteuid() != 0 || std::system(mount.c_str()) != 0) {
        std::filesystem::remove(folder);
        GTEST_SKIP() << "needs root and a tmpfs mount to fill a file system's inodes";
    }
    const auto fresh = read_space(mount_folder);
    const int file = open((folder / "one").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const auto used_up = read_space(mount_folder);
    if (file >= 0) close(file);
    std::system(("umount '" + mount_folder + "'").c_str());
    std::filesystem::remove(folder);
    EXPECT_GE(file, 0);
    EXPECT_EQ(fresh.free_inodes, std::uint64_t{1});
    EXPECT_EQ(used_up.free_inodes, std::uint64_t{0});
    EXPECT_GT(used_up.free_bytes, 0u);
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
