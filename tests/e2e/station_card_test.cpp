// The station's one card: a card library that is not the simulated card is
// taken for the card every run on the station drives, so a second run, of any
// install and any user, is refused before it opens it, and what holds the lock
// is named. Also what the program does with such a library's own output and
// with c_deletedevice's answer.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "child_process.h"
#include "install_station.h"
#include "platform/card_lock.h"
#include "run/messages.h"
#include "run_output.h"

#ifndef _WIN32
#include "child_wait_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

namespace quorcap::test {
namespace {

// Two installs, each with its own copy of the vendor's library: one card.
TEST(StationCard, SecondInstallIsRefusedBeforeItOpensTheCard) {
    Station first_install;
    first_install.place(kPlainLibrary, "bin");
    const fs::path first_log = first_install.folder("work") / "first.log";
    ChildProcess first(first_install.program(), first_install.capture_args(now_seconds() + 60),
                       first_install.with_defaults({{"QUORCAP_TEST_CARD_LOG", first_log.string()}}));
    ASSERT_TRUE(wait_for_call(first_log, "c_createdevice"));

    Station second_install;
    second_install.place(kPlainLibrary, "bin");
    const fs::path second_log = second_install.folder("work") / "second.log";
    const auto second = second_install.run(second_install.capture_args(now_seconds() + 60),
                                           {{"QUORCAP_TEST_CARD_LOG", second_log.string()}});
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_EQ(second.out.find(run::messages::kOpening), std::string::npos) << second.out;
    EXPECT_EQ(line_count(second.err), 1u) << second.err;
#ifdef _WIN32
    const std::regex refusal("^quorcap: another quorcap run holds the card \\(one per station, whatever the install "
                             "or user\\); wait for it to end or stop it; refused, the card was not opened\r?\n$");
#else
    const std::regex refusal("^quorcap: another quorcap run \\(process [1-9][0-9]*\\) holds the card \\(one per "
                             "station, whatever the install or user\\); wait for it to end or stop it; refused, the "
                             "card was not opened\n$");
#endif
    EXPECT_TRUE(std::regex_search(second.err, refusal)) << second.err;
    EXPECT_TRUE(read_call_log(second_log).empty());
}

// A run on the simulated card drives no card: the station's lock is not its own.
TEST(StationCard, SimulatedCardRunsBesideIt) {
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
TEST(StationCard, LibraryTextFirstAndAFailedReleaseSaid) {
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

#ifndef _WIN32
// Whatever holds the station's lock is named, and said not to be quorcap when it is not.
TEST(StationCard, HolderThatIsNotQuorcapIsNamedAsSuch) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(release[1]);
        const auto lock = platform::lock_card(platform::CardLockScope::station, "/any/library.so");
        const char answer = lock.outcome == platform::CardLock::Outcome::held ? 'y' : 'n';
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
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(holder) + "/comm"), name);

    Station station;
    station.place(kPlainLibrary, "bin");
    const auto result = station.run(station.capture_args(now_seconds() + 60));
    close(release[1]);
    test::wait_for_child(holder);

    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("quorcap: process " + std::to_string(holder) + " (" + name +
                                   "), which is not quorcap, holds the lock of the card",
                               0),
              0u)
        << result.err;
}
#endif

}  // namespace
}  // namespace quorcap::test
