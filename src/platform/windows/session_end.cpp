#include "platform/windows/session_end.h"

#include "platform/windows/interrupts.h"

namespace quorcap::platform {
namespace {

using RegisterClassExWFn = ATOM(WINAPI*)(const WNDCLASSEXW*);
using CreateWindowExWFn = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                        LPVOID);
using GetMessageWFn = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT);
using DispatchMessageWFn = LRESULT(WINAPI*)(const MSG*);
using DefWindowProcWFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

struct User32 {
    RegisterClassExWFn register_class = nullptr;
    CreateWindowExWFn create_window = nullptr;
    GetMessageWFn get_message = nullptr;
    DispatchMessageWFn dispatch = nullptr;
    DefWindowProcWFn default_proc = nullptr;
};
User32 g_user32;

template <typename Fn>
Fn find(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

LRESULT CALLBACK on_session_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        // The session may end as soon as this returns: cancel and hold on until
        // the card is released, as for the console event of the same meaning.
        if (wparam != FALSE) on_console_event((lparam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
        return 0;
    }
    return g_user32.default_proc(window, message, wparam, lparam);
}

namespace {

struct WindowStart {
    bool up = false;
    HANDLE done = nullptr;  // set once `up` is known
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
    SetEvent(start->done);
    if (window == nullptr) return 1;
    MSG message;
    while (g_user32.get_message(&message, nullptr, 0, 0) > 0) g_user32.dispatch(&message);
    return 0;
}

bool open_session_window(HMODULE user32) {
    g_user32 = {find<RegisterClassExWFn>(user32, "RegisterClassExW"), find<CreateWindowExWFn>(user32, "CreateWindowExW"),
                find<GetMessageWFn>(user32, "GetMessageW"), find<DispatchMessageWFn>(user32, "DispatchMessageW"),
                find<DefWindowProcWFn>(user32, "DefWindowProcW")};
    if (!g_user32.register_class || !g_user32.create_window || !g_user32.get_message || !g_user32.dispatch ||
        !g_user32.default_proc) {
        return false;
    }
    WindowStart start{false, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (start.done == nullptr) return false;
    HANDLE thread = CreateThread(nullptr, 0, run_window, &start, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(start.done, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(start.done);
    return start.up;
}

}  // namespace

ConsoleEvent classify_console_event(DWORD event, DWORD session) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return ConsoleEvent::interrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return ConsoleEvent::ending;
    case CTRL_LOGOFF_EVENT:
        // Session 0 hears every user's logoff, none of them its own.
        return session == 0 ? ConsoleEvent::not_this_run : ConsoleEvent::ending;
    default:
        return ConsoleEvent::unknown;
    }
}

DWORD current_session() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

bool watch_session_end() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return false;
    static const bool up = open_session_window(user32);  // one window, whoever asks first
    return up;
}

}  // namespace quorcap::platform
