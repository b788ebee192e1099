#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "counting_interrupt_target.h"
#include "platform/interrupts.h"
#include "platform/windows/interrupts.h"
#include "platform/windows/session_end.h"
#include "platform/windows/stop_event.h"

namespace quorcap::platform {
namespace {

using test::CountingInterruptTarget;

bool wait_for(const std::atomic<int>& count, int value) {
    for (int waited = 0; waited < 2000; waited += 10) {
        if (count.load() == value) return true;
        Sleep(10);
    }
    return false;
}

// The handler as Windows calls it, event by event. The policy behind it is
// process-wide, so each case is a ctest run of its own; the target is static, as
// the run's is, because a handler thread may still read it as the test ends.
TEST(WindowsInterrupt, FirstInterruptCancelsRepeatsWhileReleasingDoNothing) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    EXPECT_FALSE(on_console_event(42)) << "an event it does not know goes to the next handler";
    EXPECT_EQ(target.cancels, 0);

    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);  // the run's release
        target.released = true;
    });
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
    run.join();
    EXPECT_EQ(target.cancels, 1);
    EXPECT_TRUE(on_console_event(CTRL_BREAK_EVENT)) << "a repeat must not end the process";
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
    EXPECT_EQ(target.cancels, 1);
    EXPECT_TRUE(wait_for_wake(20'000'000'000)) << "the interrupt must end the run's sleep";
}

// Closing the console window, a shutdown, the logoff of the run's session:
// Windows ends the process when the handler returns, so the handler cancels
// and holds on until the run has released the card.
struct EndingCase {
    const char* name;
    DWORD event;
};

class EndingEvent : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingEvent, CancelsAndWaitsForTheRelease) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);
        target.released = true;
    });
    EXPECT_TRUE(on_console_event(GetParam().event));
    EXPECT_TRUE(target.released) << "returned before the card was released";
    run.join();
    EXPECT_TRUE(wait_for_wake(std::int64_t{20'000} * 1'000'000)) << "the run's sleep must end";
}

INSTANTIATE_TEST_SUITE_P(Windows, EndingEvent,
                         ::testing::Values(EndingCase{"close", CTRL_CLOSE_EVENT},
                                           EndingCase{"shutdown", CTRL_SHUTDOWN_EVENT}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A clock each look at the release moves on: the grace period passes at once.
std::atomic<std::int64_t> g_fake_ms{1'000'000};
std::int64_t fake_now() { return g_fake_ms.load(); }
void fake_pause(int ms) { g_fake_ms += ms; }

// A card library call that never returns: after the grace period the handler
// says so, and the next interrupt is left to the default handler, which ends
// the process.
TEST(WindowsInterrupt, ACardHeldPastTheGracePeriodLetsTheNextInterruptEndTheProcess) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target, InterruptTiming{fake_now, fake_pause, kForceQuitAfterMs});
    const std::int64_t interrupted_at = fake_now();
    EXPECT_TRUE(on_console_event(CTRL_C_EVENT));  // returns after the grace period
    EXPECT_GE(fake_now() - interrupted_at, kForceQuitAfterMs) << "the grace period was not waited";
    EXPECT_FALSE(on_console_event(CTRL_C_EVENT));
}

// Closing the console, a logoff or a shutdown: once the card is released the
// run posts its last line and returns from main, and the process ends by itself
// when that line is written. The handler holds on for the whole close grace
// (4.5 s, inside Windows' 5) instead of returning at the release, which would
// end the process with that line still queued.
TEST(WindowsInterrupt, AnEndingEventHoldsOnPastTheReleaseForTheLastLine) {
    static CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target, InterruptTiming{fake_now, fake_pause, kForceQuitAfterMs});
    const std::int64_t closed_at = fake_now();
    EXPECT_TRUE(on_console_event(CTRL_CLOSE_EVENT));
    EXPECT_EQ(target.cancels, 1);
    EXPECT_GE(fake_now() - closed_at, 4500) << "returned before the run could write its cancel line";
    EXPECT_LT(fake_now() - closed_at, 5000) << "Windows ends the process 5 s after the event";
}

// Ctrl+C sent to this process's own console reaches the handler on a thread of
// its own and wakes the sleeping main thread.
TEST(WindowsInterrupt, CtrlCCancelsAndWakesTheSleep) {
    if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console to send Ctrl+C through";
    static CountingInterruptTarget target;
    target.released = true;  // so the handler returns at once
    install_interrupt_handlers(target);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_TRUE(wait_for_wake(20'000'000'000));
    EXPECT_EQ(target.cancels, 1);
}

struct EventCase {
    const char* name;
    DWORD event;
    DWORD session;
    ConsoleEvent meaning;
};

class ConsoleEventMeaning : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEventMeaning, FollowsTheEventAndTheSession) {
    EXPECT_EQ(classify_console_event(GetParam().event, GetParam().session), GetParam().meaning);
}

// Session 0 is a scheduled task's when nobody need be logged on: every user's
// logoff is announced there, none of them ends the run.
INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEventMeaning,
    ::testing::Values(EventCase{"ctrl_c", CTRL_C_EVENT, 1, ConsoleEvent::interrupt},
                      EventCase{"ctrl_break", CTRL_BREAK_EVENT, 0, ConsoleEvent::interrupt},
                      EventCase{"close", CTRL_CLOSE_EVENT, 1, ConsoleEvent::ending},
                      EventCase{"shutdown", CTRL_SHUTDOWN_EVENT, 1, ConsoleEvent::ending},
                      EventCase{"shutdown_in_session_0", CTRL_SHUTDOWN_EVENT, 0, ConsoleEvent::ending},
                      EventCase{"logoff_of_this_session", CTRL_LOGOFF_EVENT, 2, ConsoleEvent::ending},
                      EventCase{"logoff_seen_from_session_0", CTRL_LOGOFF_EVENT, 0, ConsoleEvent::not_this_run},
                      EventCase{"unknown", 42, 1, ConsoleEvent::unknown}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });


// The logoff event does not say whose logoff it is. With the hidden window up,
// which hears this session's own logoff, the console event is another user's.
TEST(ConsoleEventMeaningWithTheWindow, ALogoffIsTakenFromTheWindowOnly) {
    EXPECT_EQ(classify_console_event(CTRL_LOGOFF_EVENT, 2, true), ConsoleEvent::not_this_run);
    EXPECT_EQ(classify_console_event(CTRL_LOGOFF_EVENT, 0, true), ConsoleEvent::not_this_run);
    EXPECT_EQ(classify_console_event(CTRL_SHUTDOWN_EVENT, 2, true), ConsoleEvent::ending);
    EXPECT_EQ(classify_console_event(CTRL_CLOSE_EVENT, 2, true), ConsoleEvent::ending);
    EXPECT_EQ(classify_console_event(CTRL_C_EVENT, 2, true), ConsoleEvent::interrupt);
}

// A run without a console is stopped through its named event, as an operator's
// PowerShell or the fleet's playbook sets it: the run is cancelled and its
// sleep ends.
TEST(WindowsInterrupt, SettingTheStopEventCancelsAndWakesTheSleep) {
    static CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target);
    const std::wstring name = stop_event_name(GetCurrentProcessId());
    EXPECT_EQ(name, L"Global\\quorcap-stop-" + std::to_wstring(GetCurrentProcessId()));
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(stop, nullptr) << "no stop event: " << GetLastError();
    EXPECT_FALSE(wait_for_wake(std::int64_t{10} * 1'000'000)) << "the event must start unset";
    ASSERT_TRUE(SetEvent(stop));
    CloseHandle(stop);
    EXPECT_TRUE(wait_for_wake(std::int64_t{20'000} * 1'000'000));
    EXPECT_EQ(target.cancels, 1);
}

// This process's threads, as the system lists them.
int threads_of_this_process() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Under Wine a process that ends while one of its threads is still at work (a
// window being made, a thread on its way out) now and then crashes or hangs
// in its end, after a run that went well. Ending the watchers leaves no thread
// of theirs behind, even right after they were started, while the window may
// still be in the making.
TEST(WindowsInterrupt, EndingTheWatchersLeavesNoThreadOfTheirs) {
    const int before = threads_of_this_process();
    ASSERT_GT(before, 0);
    static CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target);
    end_stop_event_watch();
    end_session_window();
    int after = threads_of_this_process();
    // A thread that has returned leaves the list a moment later.
    for (int waited = 0; waited < 2000 && after > before; waited += 10) {
        Sleep(10);
        after = threads_of_this_process();
    }
    EXPECT_EQ(after, before) << "a watcher's thread is still there as the process would end";
    EXPECT_FALSE(session_window_up());
}

// user32 through GetProcAddress, as the program reaches it.
template <typename Fn>
Fn user32_function(const char* name) {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// This process's hidden window, which installing the handlers makes on a thread
// of its own; null when no window can be made here (Wine without a display
// driver: the tests' Wine session sets Graphics=null). Never looked up by class
// name: the tests run beside other processes that make the same window.
HWND the_runs_window() {
    for (int waited = 0; waited < 5000 && !session_window_up(); waited += 10) Sleep(10);
    return session_window();
}

// Every run makes the window, without user32 loaded by anyone else: an
// interactive process hears its own session's logoff only through it.
TEST(WindowsInterrupt, InstallingTheHandlersMakesTheWindow) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    if (the_runs_window() != nullptr) return;
    EXPECT_FALSE(watch_session_end()) << "a window can be made here, but installing the handlers made none";
    GTEST_SKIP() << "no window can be made here (Wine without a display driver)";
}

// The window is made on a thread of its own, and its maker is never waited
// for: the caller goes on to open the card, wait and arm at once.
std::atomic<DWORD> g_maker_thread{0};
HANDLE g_maker_may_end = nullptr;
bool slow_maker() {
    g_maker_thread = GetCurrentThreadId();
    WaitForSingleObject(g_maker_may_end, INFINITE);
    return true;
}

TEST(WindowsInterrupt, TheWindowIsMadeOffTheCallersPath) {
    g_maker_may_end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(g_maker_may_end, nullptr);
    start_session_window(slow_maker);  // returns while the maker is still at work
    for (int waited = 0; waited < 5000 && g_maker_thread.load() == 0; waited += 10) Sleep(10);
    EXPECT_NE(g_maker_thread.load(), 0u) << "the maker never ran";
    EXPECT_NE(g_maker_thread.load(), GetCurrentThreadId());
    SetEvent(g_maker_may_end);
}

// A window hears only its own session's end: a shutdown, or this session's
// logoff (ENDSESSION_LOGOFF). Either way the run cancels and the window's
// procedure returns only once the card is released, since the session may end
// as soon as it does.
struct SessionEndCase {
    const char* name;
    LPARAM flags;
};

class SessionEnd : public ::testing::TestWithParam<SessionEndCase> {};

TEST_P(SessionEnd, ReachesTheWindowAndCancelsBeforeItReturns) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    HWND window = the_runs_window();
    if (window == nullptr) GTEST_SKIP() << "no window can be made here (Wine without a display driver)";
    const auto send = user32_function<LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>("SendMessageW");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send(window, WM_QUERYENDSESSION, 0, GetParam().flags), TRUE);
    EXPECT_EQ(send(window, WM_ENDSESSION, FALSE, GetParam().flags), 0) << "an end called off";
    EXPECT_EQ(target.cancels, 0) << "a query, or an end called off, is not the end of the session";
    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);
        target.released = true;
    });
    send(window, WM_ENDSESSION, TRUE, GetParam().flags);
    EXPECT_TRUE(target.released) << "returned before the card was released";
    run.join();
    EXPECT_EQ(target.cancels, 1);
    EXPECT_TRUE(wait_for_wake(std::int64_t{20'000} * 1'000'000)) << "the run's sleep must end";
}

INSTANTIATE_TEST_SUITE_P(Windows, SessionEnd,
                         ::testing::Values(SessionEndCase{"shutdown", 0},
                                           SessionEndCase{"own_logoff", ENDSESSION_LOGOFF}),
                         [](const ::testing::TestParamInfo<SessionEndCase>& info) {
                             return std::string(info.param.name);
                         });

// taskkill without /F sends WM_CLOSE to the process's top-level windows: a
// clean stop, as Ctrl+C, and the window stays for a later logoff or shutdown.
TEST(WindowsInterrupt, CloseMessageStopsTheRunCleanlyAndKeepsTheWindow) {
    static CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target);
    HWND window = the_runs_window();
    if (window == nullptr) GTEST_SKIP() << "no window can be made here (Wine without a display driver)";
    const auto send = user32_function<LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>("SendMessageW");
    const auto is_window = user32_function<BOOL(WINAPI*)(HWND)>("IsWindow");
    ASSERT_TRUE(send != nullptr && is_window != nullptr);
    EXPECT_EQ(send(window, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(wait_for(target.cancels, 1)) << "WM_CLOSE did not stop the run";
    EXPECT_TRUE(wait_for_wake(std::int64_t{20'000} * 1'000'000));
    EXPECT_TRUE(is_window(window)) << "the window was destroyed: later logoff and shutdown messages would be lost";
}

TEST(WindowsInterrupt, CloseMessageToTheWindowProcedureStopsTheRun) {
    static CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target);
    EXPECT_EQ(on_session_message(nullptr, WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(wait_for(target.cancels, 1));
}

// The run's own logoff handed to the window procedure directly, where no
// window can be made (Wine without a display driver).
TEST(WindowsInterrupt, EndOfSessionMessageCancelsAndWaitsForTheRelease) {
    static CountingInterruptTarget target;
    install_interrupt_handlers(target);
    EXPECT_EQ(on_session_message(nullptr, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(on_session_message(nullptr, WM_ENDSESSION, FALSE, 0), 0) << "a shutdown called off";
    EXPECT_EQ(target.cancels, 0);
    std::thread run([&] {
        ASSERT_TRUE(wait_for(target.cancels, 1));
        Sleep(200);
        target.released = true;
    });
    on_session_message(nullptr, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(target.released) << "returned before the card was released";
    run.join();
}

}  // namespace
}  // namespace quorcap::platform
