#include "platform/windows/session_end.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/windows/interrupts.h"

namespace quorcap::platform {
namespace {

using RegisterClassExWFn = ATOM(WINAPI*)(const WNDCLASSEXW*);
using CreateWindowExWFn = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                        LPVOID);
using GetMessageWFn = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
using DispatchMessageWFn = LRESULT(WINAPI*)(const MSG*);
using DefWindowProcWFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using PostMessageWFn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using DestroyWindowFn = BOOL(WINAPI*)(HWND);
using PostQuitMessageFn = void(WINAPI*)(int);

struct User32 {
    RegisterClassExWFn register_class = nullptr;
    CreateWindowExWFn create_window = nullptr;
    GetMessageWFn get_message = nullptr;
    DispatchMessageWFn dispatch = nullptr;
    DefWindowProcWFn default_proc = nullptr;
    PostMessageWFn post = nullptr;
    DestroyWindowFn destroy = nullptr;
    PostQuitMessageFn post_quit = nullptr;
};
User32 g_user32;

template <typename Fn>
Fn find(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

namespace {

std::atomic<HWND> g_window{nullptr};  // written by the window's thread
std::atomic<HANDLE> g_window_thread{nullptr};  // written by the maker's thread once the window is up
std::atomic<bool> g_ending{false};      // written by the process's end: a window failing then is no news

// Posted by the process's end: the window's own thread destroys it and leaves
// its loop, so that no thread of ours is inside user32 as the process ends.
constexpr UINT kEndWindow = WM_APP + 1;

DWORD WINAPI interrupt_from_close(void*) {
    on_console_event(CTRL_C_EVENT);
    return 0;
}

void warn_no_window(DWORD error) {
    const std::string line = "quorcap: cannot make the hidden window that hears logoff, shutdown and taskkill (error " +
                             std::to_string(error) +
                             "); a logoff or shutdown may end this run with the card open: stop it with "
                             "stop-quorcap.ps1 before either\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        // taskkill without /F: a clean stop, as Ctrl+C. The window stays for
        // the logoff and shutdown messages; the wait for the release runs on a
        // thread of its own so that this one keeps answering them.
        HANDLE thread = CreateThread(nullptr, 0, interrupt_from_close, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
        else interrupt_from_close(nullptr);
        return 0;
    }
    if (message == kEndWindow) {
        g_window = nullptr;
        g_user32.destroy(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        g_user32.post_quit(0);
        return 0;
    }
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        // A window hears only its own session's end (ENDSESSION_LOGOFF in
        // `lparam`: a logoff, else a shutdown): this run's either way. The
        // session may end as soon as this returns: cancel and hold on until the
        // card is released.
        if (wparam != FALSE) on_session_ended();
        return 0;
    }
    return g_user32.default_proc(window, message, wparam, lparam);
}

namespace {

struct WindowStart {
    bool up = false;
    HANDLE done = nullptr;  // set once `up` is known
    DWORD error = 0;
};

DWORD WINAPI run_window(void* param) {
    auto* start = static_cast<WindowStart*>(param);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = on_session_message;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"quorcap-session-end";
    // Top-level and never shown: a message-only window receives no broadcasts.
    HWND window = g_user32.register_class(&type) != 0
                      ? g_user32.create_window(0, type.lpszClassName, L"quorcap", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                               nullptr, type.hInstance, nullptr)
                      : nullptr;
    start->up = window != nullptr;
    start->error = window != nullptr ? 0 : GetLastError();
    g_window = window;
    SetEvent(start->done);
    if (window == nullptr) return 1;
    MSG message;
    while (g_user32.get_message(&message, nullptr, 0, 0) > 0) g_user32.dispatch(&message);
    return 0;
}

// `error` says why when the window is not up.
bool open_session_window(HMODULE user32, DWORD& error) {
    g_user32 = {find<RegisterClassExWFn>(user32, "RegisterClassExW"), find<CreateWindowExWFn>(user32, "CreateWindowExW"),
                find<GetMessageWFn>(user32, "GetMessageW"), find<DispatchMessageWFn>(user32, "DispatchMessageW"),
                find<DefWindowProcWFn>(user32, "DefWindowProcW"),   find<PostMessageWFn>(user32, "PostMessageW"),
                find<DestroyWindowFn>(user32, "DestroyWindow"),     find<PostQuitMessageFn>(user32, "PostQuitMessage")};
    if (!g_user32.register_class || !g_user32.create_window || !g_user32.get_message || !g_user32.dispatch ||
        !g_user32.default_proc || !g_user32.post || !g_user32.destroy || !g_user32.post_quit) {
        error = ERROR_PROC_NOT_FOUND;
        return false;
    }
    WindowStart start{false, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    if (start.done == nullptr) {
        error = GetLastError();
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, run_window, &start, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(start.done, INFINITE);
        if (start.up) g_window_thread = thread;
        else CloseHandle(thread);
    } else {
        start.error = GetLastError();
    }
    CloseHandle(start.done);
    if (!start.up) error = start.error;
    return start.up;
}

}  // namespace

ConsoleEvent classify_console_event(DWORD event, DWORD session, bool window_up) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return ConsoleEvent::interrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return ConsoleEvent::ending;
    case CTRL_LOGOFF_EVENT:
        // Session 0 hears every user's logoff, none of them its own. Elsewhere
        // the window's WM_ENDSESSION is this session's logoff; the console
        // event counts only when there is no window to hear it.
        return session == 0 || window_up ? ConsoleEvent::not_this_run : ConsoleEvent::ending;
    default:
        return ConsoleEvent::unknown;
    }
}

DWORD current_session() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

bool session_window_up() { return g_window.load() != nullptr; }

HWND session_window() { return g_window.load(); }

namespace {

struct Maker {
    bool (*make)() = nullptr;
    HANDLE thread = nullptr;  // ends when `make` has returned
};
Maker g_maker;

DWORD WINAPI make_window(void* param) {
    static_cast<Maker*>(param)->make();
    return 0;
}

// Under Wine a process that ends while another of its threads is still at
// work, loading user32 and making a window or on its way out, now and then
// crashes or hangs in its end after the run is done. So the end waits for the
// maker's thread itself to be gone, then has the window's thread destroy the
// window and leave. Both waits are bounded: the end never hangs on them.
constexpr DWORD kMakerWaitAtEndMs = 10'000;
constexpr DWORD kWindowWaitAtEndMs = 2'000;

struct EndOfTheWindow {
    ~EndOfTheWindow() { end_session_window(); }
};
EndOfTheWindow g_end_of_the_window;

}  // namespace

void end_session_window() {
    if (g_ending.exchange(true)) return;
    if (g_maker.thread != nullptr) {
        WaitForSingleObject(g_maker.thread, kMakerWaitAtEndMs);
        CloseHandle(g_maker.thread);
        g_maker.thread = nullptr;
    }
    const HWND window = g_window.load();
    const HANDLE thread = g_window_thread.load();
    if (window != nullptr && thread != nullptr && g_user32.post(window, kEndWindow, 0, 0)) {
        WaitForSingleObject(thread, kWindowWaitAtEndMs);
    }
}

void start_session_window(bool (*make)()) {
    if (g_maker.make != nullptr) return;  // one maker per process
    g_maker.make = make;
    g_maker.thread = CreateThread(nullptr, 0, make_window, &g_maker, 0, nullptr);
    if (g_maker.thread == nullptr) warn_no_window(GetLastError());
}

bool watch_session_end() {
    static std::mutex mutex;
    static bool tried = false;
    static bool up = false;
    const std::lock_guard lock(mutex);
    if (tried) return up;  // one window, whoever asks first
    tried = true;
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD error = user32 != nullptr ? 0 : GetLastError();
    up = user32 != nullptr && open_session_window(user32, error);
    if (!up && !g_ending.load()) warn_no_window(error);
    return up;
}

}  // namespace quorcap::platform
