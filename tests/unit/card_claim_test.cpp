// What the run says and does for each outcome of the card lock.
#include <gtest/gtest.h>

#include <string>

#include "run/card_claim.h"

namespace quorcap::run {
namespace {

using platform::CardLock;
using platform::CardLockScope;
using Outcome = CardLock::Outcome;

struct ClaimCase {
    const char* name;
    CardLockScope scope;
    CardLock lock;
    bool go_on;
    std::string warning;
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

class CardClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(CardClaimTest, GoesOnOrIsRefusedInOneLine) {
    const ClaimCase& c = GetParam();
    const CardClaim claim = judge_card_lock(c.lock, c.scope, "/opt/quorcap/lib/libVelmor_ADCardx64.so");
    EXPECT_EQ(claim.go_on, c.go_on);
    EXPECT_EQ(claim.warning, c.warning);
    // Whatever holds the lock may be a capture: no line tells the operator to end it.
    for (const char* advice : {"end it", "stop it", "kill"}) {
        EXPECT_EQ(claim.warning.find(advice), std::string::npos) << advice;
    }
}

const ClaimCase kClaimCases[] = {
    {"HeldSaysNothing", CardLockScope::station, {Outcome::held, 0, {}, {}, false, {}, {}}, true, ""},
    {"HeldWithAProblemOnTheWaySaysNothing", CardLockScope::station,
     {Outcome::held, 0, {}, {"listening on the lock @quorcap-card: Operation not permitted"}, false, {}, {}}, true, ""},
    {"TakenByAQuorcapRunThatAnswered", CardLockScope::station, {Outcome::taken, 4242, "quorcap", {}, true, {}, {}}, false,
     "another quorcap run (process 4242, quorcap) holds the card (one per station, whatever the install or user); "
     "wait for it to end; refused, the card was not opened"},
    {"TakenByAQuorcapRunNamesItsImageAndUser", CardLockScope::station,
     {Outcome::taken, 4242, "quorcap", {}, true, "/opt/quorcap/bin/quorcap", "capture"}, false,
     "another quorcap run (process 4242, /opt/quorcap/bin/quorcap, user capture) holds the card (one per station, "
     "whatever the install or user); wait for it to end; refused, the card was not opened"},
    // Any program may answer as a quorcap run does: what the system says it is shows it.
    {"ForgedAnswerShowsWhatTheProcessIs", CardLockScope::station,
     {Outcome::taken, 5151, "python3", {}, true, {}, "nobody"}, false,
     "another quorcap run (process 5151, python3, user nobody) holds the card (one per station, whatever the install "
     "or user); wait for it to end; refused, the card was not opened"},
    {"TakenBySomethingElseNamesItsUser", CardLockScope::station,
     {Outcome::taken, 4242, "socat", {}, false, "/usr/bin/socat", "uid 1234"}, false,
     "process 4242 (/usr/bin/socat, user uid 1234) holds the lock of the card (one per station, whatever the install "
     "or user) and did not answer as a quorcap run does; it may be an older quorcap's capture: find out what it is "
     "(ps -p 4242) before anything else; refused, the card was not opened"},
    {"TakenByAQuorcapRunNamesItsImage", CardLockScope::station,
     {Outcome::taken, 4242, "quorcap.exe", {}, true, "C:\\quorcap\\quorcap.exe", {}}, false,
     "another quorcap run (process 4242, C:\\quorcap\\quorcap.exe) holds the card (one per station, whatever the "
     "install or user); wait for it to end; refused, the card was not opened"},
    // A name proves nothing: a squatter may call itself quorcap, a capture may
    // be started through a link of another name.
    {"TakenByAProgramNamedQuorcapThatDidNotAnswer", CardLockScope::station,
     {Outcome::taken, 4242, "quorcap", {}, false, {}, {}}, false,
     "process 4242 (quorcap) holds the lock of the card (one per station, whatever the install or user) and did not "
     "answer as a quorcap run does; it may be an older quorcap's capture: find out what it is (ps -p 4242) before "
     "anything else; refused, the card was not opened"},
    {"TakenBySomethingElse", CardLockScope::station, {Outcome::taken, 4242, "socat", {}, false, {}, {}}, false,
     "process 4242 (socat) holds the lock of the card (one per station, whatever the install or user) and did not "
     "answer as a quorcap run does; it may be an older quorcap's capture: find out what it is (ps -p 4242) before "
     "anything else; refused, the card was not opened"},
    {"TakenByAHolderWhoseNameIsHidden", CardLockScope::station, {Outcome::taken, 77, {}, {}, false, {}, {}}, false,
     "process 77 holds the lock of the card (one per station, whatever the install or user) and did not answer as a "
     "quorcap run does; it may be an older quorcap's capture: find out what it is (ps -p 77) before anything else; "
     "refused, the card was not opened"},
    // A socket bound without listening, or a Windows mutex: no process to name.
    {"TakenByAnUnknownHolder", CardLockScope::station, {Outcome::taken, 0, {}, {}, false, {}, {}}, false,
     "a process that cannot be named holds the lock of the card (one per station, whatever the install or user); it "
     "may be a capture: wait for it to end, or find out what holds the lock; refused, the card was not opened"},
    {"TakenOnTheSimulatedCardOfThisInstall", CardLockScope::install, {Outcome::taken, 9, "quorcap", {}, true, {}, {}}, false,
     "another quorcap run (process 9, quorcap) holds the card of /opt/quorcap/lib/libVelmor_ADCardx64.so (simulated, this "
     "install's); wait for it to end; refused, the card was not opened"},
    {"UnavailableNamesEveryProblemAndRunsUnguarded", CardLockScope::station,
     {Outcome::unavailable, 0, {}, {"socket for the lock @quorcap-card: Too many open files", "second: Denied"}, false, {}, {}},
     true,
     "cannot make sure that no other run uses the card (socket for the lock @quorcap-card: Too many open files; "
     "second: Denied); running unguarded, start no second run"},
    // The name is taken but no quorcap run answers for it: the card may be in
    // use all the same, so the run is refused, and the line does not send the
    // operator after a quorcap run.
    {"NameTakenByAnObjectOfAnotherKindIsRefused", CardLockScope::station,
     {Outcome::foreign, 0, {}, {"Global\\quorcap-card is an object of another kind, not a mutex"}, false, {}, {}}, false,
     "the lock of the card (one per station, whatever the install or user) is taken by something that is not a "
     "quorcap run: Global\\quorcap-card is an object of another kind, not a mutex; the card may still be in use: find "
     "out what holds that name before anything else; refused, the card was not opened"},
    {"NameHeldByAProgramThatDoesNotAnswerIsRefused", CardLockScope::install,
     {Outcome::foreign, 0, {}, {"Global\\quorcap-card-simulated-1 is a mutex another process holds; no quorcap run "
                                "answers on \\\\.\\pipe\\quorcap-card-simulated-1 (no quorcap holder identified)"},
      false, {}, {}},
     false,
     "the lock of the card of /opt/quorcap/lib/libVelmor_ADCardx64.so (simulated, this install's) is taken by "
     "something that is not a quorcap run: Global\\quorcap-card-simulated-1 is a mutex another process holds; no "
     "quorcap run answers on \\\\.\\pipe\\quorcap-card-simulated-1 (no quorcap holder identified); the card may still "
     "be in use: find out what holds that name before anything else; refused, the card was not opened"},
    {"UnavailableWithoutAReason", CardLockScope::install, {Outcome::unavailable, 0, {}, {}, false, {}, {}}, true,
     "cannot make sure that no other run uses the card (no reason given); running unguarded, start no second run"},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, CardClaimTest, ::testing::ValuesIn(kClaimCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::run
