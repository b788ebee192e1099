// The card lock on POSIX: another process is refused and named, the lock ends
// with its holder, and another user's run finds the same lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

std::string program_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A child process that holds the lock until told to end; `become` runs in the
// child first (e.g. to change its user).
class Holder {
public:
    explicit Holder(const std::string& library, CardLockScope scope = CardLockScope::install,
                    const std::function<void()>& become = {}) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);  // else the child's own copy keeps the pipe open
            if (become) become();
            const bool held = lock_card(scope, library).outcome == CardLock::Outcome::held;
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

    const auto refused = lock_card(CardLockScope::install, library);
    EXPECT_EQ(refused.outcome, CardLock::Outcome::taken);
    EXPECT_EQ(refused.holder, holder.pid());
    EXPECT_EQ(refused.holder_program, program_name(holder.pid()));
    EXPECT_FALSE(refused.holder_program.empty());

    holder.end();  // no unlock, nothing removed: the process just ends
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::held);
}

// kill -9 leaves nothing behind that refuses the next run. The holder says when
// it holds the lock: probing for it from other processes could take the lock
// at the moment the holder tries, leaving it holding nothing.
TEST(CardLock, EndsWithAKilledHolder) {
    const std::string library = unique_library_path();
    Holder holder(library);
    ASSERT_TRUE(holder.holds());
    kill(holder.pid(), SIGKILL);
    holder.end();
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::held);
}

// The simulated card: another install's library path is another card.
TEST(CardLock, AnotherLibraryPathIsAnotherSimulatedCard) {
    const std::string library = unique_library_path();
    Holder holder(library);
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(lock_card(CardLockScope::install, library + ".other").outcome, CardLock::Outcome::held);
}

// A task's run and a by-hand run may be different users, under any umask:
// either way round, the second finds the first's lock. Nothing in a folder
// decides it, so /run/lock or /tmp being writable or not changes nothing.
TEST(CardLock, AnotherUsersRunIsRefusedEitherWay) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the user needs root";
    const auto become_nobody = [] {
        umask(077);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    };
    const std::string library = unique_library_path();
    {
        Holder nobody(library, CardLockScope::install, become_nobody);
        ASSERT_TRUE(nobody.holds());
        const auto refused = lock_card(CardLockScope::install, library);
        EXPECT_EQ(refused.outcome, CardLock::Outcome::taken);
        EXPECT_EQ(refused.holder, nobody.pid());
    }
    Holder root(library);
    ASSERT_TRUE(root.holds());
    const pid_t child = fork();
    if (child == 0) {
        become_nobody();
        const auto refused = lock_card(CardLockScope::install, library);
        _exit(refused.outcome == CardLock::Outcome::taken && refused.holder == root.pid() ? 0 : 1);
    }
    const int status = test::wait_for_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody's run was not refused by root's";
}

TEST(CardLockName, StationOrInstall) {
    EXPECT_EQ(card_lock_name(CardLockScope::station, card_lock_key("/opt/a/lib/x.so")), "quorcap-card");
    EXPECT_EQ(card_lock_name(CardLockScope::station, card_lock_key("/opt/b/lib/x.so")), "quorcap-card");
    const auto a = card_lock_name(CardLockScope::install, card_lock_key("/opt/a/lib/x.so"));
    const auto b = card_lock_name(CardLockScope::install, card_lock_key("/opt/b/lib/x.so"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("quorcap-card-simulated-", 0), 0u) << a;
}

}  // namespace
}  // namespace quorcap::platform
