// The card lock on POSIX: another process is refused and named, the lock ends
// with its holder, and another user's run finds the same lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>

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
    EXPECT_TRUE(refused.holder_is_quorcap);
    // The forked holder runs this test's image, as this test's user.
    EXPECT_EQ(refused.holder_image, std::filesystem::read_symlink("/proc/self/exe").string());
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(refused.holder_owner, user->pw_name);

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

// A socket bound to the lock's name of `library`'s install, as any program
// may bind it; -1 when that fails.
int squat_on_lock_name(const std::string& library) {
    const std::string name = card_lock_name(CardLockScope::install, card_lock_key(library));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (squatter >= 0 && bind(squatter, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(squatter);
        return -1;
    }
    return squatter;
}

// Squatters on the lock's name, whatever they call themselves, are not taken
// for a quorcap run: one that binds without listening, and one that listens,
// named quorcap, without answering.
TEST(CardLock, ASquatterIsNotTakenForAQuorcapRun) {
    for (const bool listens : {false, true}) {
        const std::string library = unique_library_path();
        const int squatter = squat_on_lock_name(library);
        ASSERT_GE(squatter, 0);
        if (listens) {
            ASSERT_EQ(listen(squatter, 4), 0);
        }
        char own_name[16] = {};
        prctl(PR_GET_NAME, own_name);
        prctl(PR_SET_NAME, "quorcap");
        const auto refused = lock_card(CardLockScope::install, library);
        prctl(PR_SET_NAME, own_name);
        close(squatter);
        EXPECT_EQ(refused.outcome, CardLock::Outcome::taken) << "listens: " << listens;
        EXPECT_FALSE(refused.holder_is_quorcap) << "listens: " << listens;
        EXPECT_EQ(refused.holder, listens ? getpid() : 0) << "listens: " << listens;
        if (listens) {
            EXPECT_EQ(refused.holder_program, "quorcap");
        }
    }
}

// A holder that gives the right answer a byte at a time, each within the wait
// for one: the whole answer has one deadline, so it is not heard out and the
// holder is not taken for a quorcap run.
TEST(CardLock, AnAnswerDribbledByteByByteIsNotHeardOut) {
    const std::string library = unique_library_path();
    const int squatter = squat_on_lock_name(library);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(listen(squatter, 4), 0);
    // What a quorcap run answers: its word, its pid and its start time (field 22 of its stat).
    std::ifstream stat_file("/proc/self/stat");
    std::string stat_line;
    std::getline(stat_file, stat_line);
    std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 2));
    std::string start;
    for (int field = 3; field <= 22; ++field) fields >> start;
    const std::string answer = "quorcap-card-holder " + std::to_string(getpid()) + " " + start + "\n";
    std::thread dribbler([squatter, answer] {
        const int caller = accept(squatter, nullptr, nullptr);
        if (caller < 0) return;
        for (const char byte : answer) {
            if (send(caller, &byte, 1, MSG_NOSIGNAL) != 1) break;
            poll(nullptr, 0, 200);
        }
        close(caller);
    });
    const auto refused = lock_card(CardLockScope::install, library);
    dribbler.join();
    close(squatter);
    EXPECT_EQ(refused.outcome, CardLock::Outcome::taken);
    EXPECT_EQ(refused.holder, getpid());
    EXPECT_FALSE(refused.holder_is_quorcap);
}

// A program the card library starts (a helper, a firmware loader) does not
// inherit the lock: it would keep the card locked after the run.
TEST(CardLock, IsNotInheritedByAProgramTheRunStarts) {
    const std::string library = unique_library_path();
    int exec_done[2];
    ASSERT_EQ(pipe2(exec_done, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(exec_done[0]);
        if (lock_card(CardLockScope::install, library).outcome != CardLock::Outcome::held) _exit(3);
        // The pipe closes when exec succeeds: the parent then knows the run has become `sleep`.
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(4);
    }
    close(exec_done[1]);
    char ignored;
    pollfd closed{exec_done[0], POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, static_cast<int>(test::kChildWaitLimit.count())), 1);
    EXPECT_EQ(read(exec_done[0], &ignored, 1), 0);
    close(exec_done[0]);
    const bool still_a_child = waitpid(child, nullptr, WNOHANG) == 0;
    // exec closes the pipe a moment before the socket: the lock is free within
    // a short while, or never (an inherited lock stays with `sleep` for 30 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto after_exec = lock_card(CardLockScope::install, library);
    while (after_exec.outcome == CardLock::Outcome::taken && std::chrono::steady_clock::now() < deadline) {
        poll(nullptr, 0, 10);
        after_exec = lock_card(CardLockScope::install, library);
    }
    kill(child, SIGKILL);
    test::wait_for_child(child);
    ASSERT_TRUE(still_a_child) << "the child ended before it ran the program";
    EXPECT_EQ(after_exec.outcome, CardLock::Outcome::held) << "the started program holds the lock";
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
