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
// A write over `ulimit -f` fails short and is noted; the process lives on.
TEST(FileSizeLimit, WriteOverTheLimitIsNotedNotFatal) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 4096) GTEST_SKIP() << "hard file-size limit below 4 KiB";
    watch_file_size_limit();
    EXPECT_FALSE(file_size_limit_exceeded());

    rlimit lowered = before;
    lowered.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    const auto limit = file_size_limit();
    const auto path = std::filesystem::temp_directory_path() / ("quorcap-fsize-" + std::to_string(getpid()));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(8192, 'q');
    const ssize_t first = write(fd, block.data(), block.size());
    const ssize_t second = write(fd, block.data(), block.size());
    const int second_errno = errno;
    close(fd);
    std::filesystem::remove(path);
    setrlimit(RLIMIT_FSIZE, &before);

    EXPECT_EQ(limit, std::optional<std::uint64_t>(4096));
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(second_errno, EFBIG);
    EXPECT_TRUE(file_size_limit_exceeded());
    if (before.rlim_cur == RLIM_INFINITY) {
        EXPECT_FALSE(file_size_limit().has_value());
    }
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
