// The card lock on POSIX: another process is refused and named, the lock ends
// with its holder, and the lock file can be locked by any user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

#include "child_wait_posix.h"
#include "platform/card_lock.h"

namespace quorcap::platform {
namespace {

std::string unique_library_path() {
    std::random_device random;
    return "/nonexistent/card-lock-test-" + std::to_string(random()) + std::to_string(random()) + "/lib.so";
}

std::string lock_file(const std::string& library) {
    const std::string name = "/quorcap-card-" + card_lock_key(library) + ".lock";
    for (const char* folder : {"/run/lock", "/tmp"}) {
        struct stat info {};
        if (stat((folder + name).c_str(), &info) == 0) return folder + name;
    }
    return {};
}

// A child process that holds the lock until told to end.
class Holder {
public:
    explicit Holder(const std::string& library) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);  // else the child's own copy keeps the pipe open
            const bool held = lock_card(library).outcome == CardLock::Outcome::held;
            const char answer = held ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        pollfd answered{ready[0], POLLIN, 0};
        if (poll(&answered, 1, static_cast<int>(test::kChildWaitLimit.count())) == 1) (void)!read(ready[0], &answer_, 1);
        close(ready[0]);
    }
    ~Holder() { end(); }
    bool holds() const { return answer_ == 'y'; }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        close(release_[1]);
        test::wait_for_child(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    char answer_ = 'n';
};

TEST(CardLock, AnotherProcessIsRefusedAndNamedUntilTheHolderEnds) {
    const std::string library = unique_library_path();
    Holder holder(library);
    ASSERT_TRUE(holder.holds());

    const auto refused = lock_card(library);
    EXPECT_EQ(refused.outcome, CardLock::Outcome::taken);
    EXPECT_EQ(refused.holder, holder.pid());

    holder.end();  // no unlock, no file removed: the process just ends
    EXPECT_EQ(lock_card(library).outcome, CardLock::Outcome::held);
    unlink(lock_file(library).c_str());
}

TEST(CardLock, AnotherLibraryPathIsAnotherCard) {
    const std::string library = unique_library_path();
    Holder holder(library);
    ASSERT_TRUE(holder.holds());
    const std::string other = library + ".other";
    EXPECT_EQ(lock_card(other).outcome, CardLock::Outcome::held);
    holder.end();
    unlink(lock_file(library).c_str());
    unlink(lock_file(other).c_str());
}

// A task's run and a by-hand run may be different users: whoever creates the
// file, under whatever umask, leaves it open to the others.
TEST(CardLock, LockFileIsWritableByEveryUser) {
    const std::string library = unique_library_path();
    const mode_t saved = umask(077);
    const auto lock = lock_card(library);
    umask(saved);
    ASSERT_EQ(lock.outcome, CardLock::Outcome::held) << lock.problem;
    const std::string path = lock_file(library);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    unlink(path.c_str());
}

}  // namespace
}  // namespace quorcap::platform
