// The platform's facts about what may cut a recording short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_limits.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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
#else
TEST(FileSizeLimit, WindowsHasNone) {
    watch_file_size_limit();
    EXPECT_FALSE(file_size_limit().has_value());
    EXPECT_FALSE(file_size_limit_exceeded());
}
#endif

}  // namespace
}  // namespace quorcap::platform
