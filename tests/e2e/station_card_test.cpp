// The station's one card: a card library that is not the simulated card is
// taken for the card every run on the station drives, so a second run, of any
// install and any user, is refused before it opens it, and what holds the lock
// is named. Also what the program does with such a library's own output and
// with c_deletedevice's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"
#include "install_station.h"
#include "platform/card_lock.h"
#include "private_station_lock.h"
#include "run/messages.h"
#include "run_output.h"
#include "second_run.h"

#ifndef _WIN32
#include "child_wait_posix.h"

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#endif

namespace quorcap::test {
namespace {

// Each case runs in a process of its own (ctest), which moves to a private
// network namespace before anything else.
class StationCard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { not_isolated() = isolate_station_lock(); }
    void SetUp() override {
        if (!not_isolated().empty()) GTEST_SKIP() << not_isolated();
    }
    static std::string& not_isolated() {
        static std::string reason;
        return reason;
    }
};

// Two installs, each with its own copy of the vendor's library: one card.
TEST_F(StationCard, SecondInstallIsRefusedBeforeItOpensTheCard) {
    Station first_install;
    first_install.place(kPlainLibrary, "bin");
    Station second_install;
    second_install.place(kPlainLibrary, "bin");
    const std::regex refusal(std::string("^quorcap: ") + kQuorcapHolder + " holds the card \\(one per "
                             "station, whatever the install or user\\); wait for it to end; refused, the card was not "
                             "opened\r?\n$");
    expect_refused_before_the_card(
        second_run_while_the_first_holds(first_install, second_install, "QUORCAP_TEST_CARD_LOG"), refusal,
        "plain card library loaded");
}

// A run on the simulated card drives no card: the station's lock is not its own.
TEST_F(StationCard, SimulatedCardRunsBesideIt) {
    Station vendor;
    vendor.place(kPlainLibrary, "bin");
    const fs::path log = vendor.folder("work") / "vendor.log";
    ChildProcess held(vendor.program(), vendor.capture_args(now_seconds() + 60),
                      vendor.with_defaults({{"QUORCAP_TEST_CARD_LOG", log.string()}}));
    ASSERT_TRUE(wait_for_call(log, "c_createdevice"));

    Station rehearsal;
    rehearsal.place(kLibrary, "bin");
    const auto result = rehearsal.run(rehearsal.capture_args(0));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("holds the card"), std::string::npos) << result.err;
}

// The library's constructor text goes out when it loads, not after the
// closing message; c_deletedevice's answer is said, the exit status stays.
TEST_F(StationCard, LibraryTextFirstAndAFailedReleaseSaid) {
    Station station;
    station.place(kPlainLibrary, "bin");
    const auto result = station.run(station.capture_args(0), {{"QUORCAP_TEST_DELETE_RESULT", "3"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("plain card library loaded", 0), 0u) << result.out;
    const auto finished = result.out.find(run::messages::kFinished);
    ASSERT_NE(finished, std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("plain card library loaded", 1), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("quorcap: card library: c_deletedevice returned 3; "), std::string::npos) << result.err;
}

#ifdef _WIN32
// A local program that connects to the holder's pipe and never reads (any user
// may) holds up no refusal: the second install still names the first as a
// quorcap run, by its program's path.
TEST_F(StationCard, ACallerThatNeverReadsHoldsUpNoRefusal) {
    Station first_install;
    first_install.place(kPlainLibrary, "bin");
    Station second_install;
    second_install.place(kPlainLibrary, "bin");
    const fs::path first_log = first_install.folder("work") / "first.log";
    const fs::path second_log = second_install.folder("work") / "second.log";
    const auto start = now_seconds() + 60;
    ChildProcess held(first_install.program(), first_install.capture_args(start),
                      first_install.with_defaults({{"QUORCAP_TEST_CARD_LOG", first_log.string()}}));
    ASSERT_TRUE(wait_for_call(first_log, "c_createdevice"));
    HANDLE silent = CreateFileW(L"\\\\.\\pipe\\quorcap-card", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();

    SecondRun run;
    run.result = second_install.run(second_install.capture_args(start), {{"QUORCAP_TEST_CARD_LOG", second_log.string()}});
    run.calls = read_call_log(second_log);
    CloseHandle(silent);
    expect_refused_before_the_card(run, std::regex(std::string("^quorcap: ") + kQuorcapHolder + " holds the card "),
                                   "plain card library loaded");
}

// What another program may leave under the station's lock name: the run is
// refused (the card may be in use) and says that no quorcap run holds it.
struct Squat {
    const char* name;
    bool mutex;  // a mutex this test holds; otherwise an event
    const char* said;
};

class StationCardSquatted : public StationCard, public ::testing::WithParamInterface<Squat> {};

TEST_P(StationCardSquatted, RefusedAndNamedAsNoQuorcapRun) {
    const Squat& squat = GetParam();
    const wchar_t* name = L"Global\\quorcap-card";
    HANDLE object = squat.mutex ? CreateMutexW(nullptr, TRUE, name) : CreateEventW(nullptr, TRUE, FALSE, name);
    ASSERT_NE(object, nullptr) << GetLastError();
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    Station station;
    station.place(kPlainLibrary, "bin");
    const fs::path log = station.folder("work") / "calls.log";
    SecondRun run;
    run.result = station.run(station.capture_args(now_seconds() + 60), {{"QUORCAP_TEST_CARD_LOG", log.string()}});
    run.calls = read_call_log(log);
    CloseHandle(object);

    expect_refused_before_the_card(
        run,
        std::regex("^quorcap: the lock of the card \\(one per station, whatever the install or user\\) is taken by "
                   "something that is not a quorcap run: Global\\\\quorcap-card " +
                   std::string(squat.said) +
                   "; the card may still be in use: find out what holds that name before anything else; refused, the "
                   "card was not opened\r?\n$"),
        "plain card library loaded");
    EXPECT_EQ(run.result.err.find("another quorcap run"), std::string::npos) << run.result.err;
}

const Squat kSquats[] = {
    {"MutexHeldByAnotherProgram", true,
     "is a mutex another process holds; no quorcap run answers on \\\\\\\\\\.\\\\pipe\\\\quorcap-card \\(no quorcap "
     "holder identified\\)"},
    {"EventOfTheSameName", false, "is an object of another kind, not a mutex"},
};

INSTANTIATE_TEST_SUITE_P(Squats, StationCardSquatted, ::testing::ValuesIn(kSquats),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

#ifndef _WIN32
// A squatter on the station's lock that calls itself quorcap is named, and not
// believed: it did not answer as a quorcap run does. Nothing says to end it.
TEST_F(StationCard, SquatterNamedQuorcapIsNotBelieved) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(release[1]);
        prctl(PR_SET_NAME, "quorcap");
        const std::string name = platform::card_lock_name(platform::CardLockScope::station, "");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool held = bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0;
        const char answer = held ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char answer = 'n';
    (void)!read(ready[0], &answer, 1);
    close(ready[0]);

    Station station;
    station.place(kPlainLibrary, "bin");
    const auto result = station.run(station.capture_args(now_seconds() + 60));
    close(release[1]);
    test::wait_for_child(holder);

    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // The name it gave itself is not what is shown: the image and the user, as the kernel tells them.
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(result.err,
              "quorcap: process " + std::to_string(holder) + " (" + std::filesystem::read_symlink("/proc/self/exe").string() +
                  ", user " + user->pw_name + ") holds the lock of the card (one per station, whatever the install or user) and did not "
                  "answer as a quorcap run does; it may be an older quorcap's capture: find out what it is (ps -p " +
                  std::to_string(holder) + ") before anything else; refused, the card was not opened\n");
}

// These cases take no lock a capture on the station could see: with the
// station's lock held where they are started, they still pass.
TEST_F(StationCard, CasesPassWhileTheLockIsHeldWhereTheyStart) {
    // This process is in a namespace of its own already: the lock held here is no capture's.
    const auto held = platform::lock_card(platform::CardLockScope::station, "/any/library.so");
    ASSERT_EQ(held.outcome, platform::CardLock::Outcome::held);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const auto result = run_process(self, {"--gtest_filter=StationCard.SecondInstallIsRefusedBeforeItOpensTheCard"});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}
#endif

}  // namespace
}  // namespace quorcap::test
