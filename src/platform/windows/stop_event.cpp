/*
 * Lets another process stop this run as Ctrl+C does, by setting a named manual-reset event.
 * watch_stop_event makes the event once per process, with a security descriptor built from
 * advapi32 functions found at run time. It then starts a thread that waits on that event together
 * with a private quit event. end_stop_event_watch sets quit and waits a bounded time for the
 * thread. g_watch is the state the two share, and a name that exists already is refused and
 * reported on standard error.
 */
#include "platform/windows/stop_event.h"

#include <sddl.h>

#include "platform/windows/interrupts.h"

namespace quorcap::platform {
namespace {

// thread is non-null only while a watch runs, which is what end_stop_event_watch checks before
// touching quit.
struct StopWatch {
    HANDLE stop = nullptr;
    HANDLE quit = nullptr;    // set by the process's end
    HANDLE thread = nullptr;
};
StopWatch g_watch;

DWORD WINAPI wait_for_stop(void*) {
    const HANDLE handles[] = {g_watch.stop, g_watch.quit};
    // With bWaitAll FALSE the lowest signalled index is returned, so if stop and quit are both
    // set, WAIT_OBJECT_0 still comes back and the stop is acted on.
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) on_console_event(CTRL_C_EVENT);
    return 0;
}

// An operator's stop that comes as the run ends is acted on (and the card is
// released by then, so that is quick); otherwise the thread leaves at once.
constexpr DWORD kWatchWaitAtEndMs = 10'000;

// advapi32 through GetProcAddress: the program's imports stay kernel32 and msvcrt.
using OpenProcessTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, PHANDLE);
using GetTokenInformationFn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
using ConvertSidToStringSidWFn = BOOL(WINAPI*)(PSID, LPWSTR*);
using ConvertSddlFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

// Null when the module failed to load or lacks the function, so every caller checks each pointer
// before calling it.
template <typename Fn>
Fn find(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// Empty when it cannot be told.
std::wstring own_user_sid(HMODULE advapi) {
    const auto open_token = find<OpenProcessTokenFn>(advapi, "OpenProcessToken");
    const auto token_info = find<GetTokenInformationFn>(advapi, "GetTokenInformation");
    const auto sid_text = find<ConvertSidToStringSidWFn>(advapi, "ConvertSidToStringSidW");
    HANDLE token = nullptr;
    if (!open_token || !token_info || !sid_text || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::wstring text;
    DWORD size = 0;
    // This first call, with no buffer, only reports the size a TOKEN_USER needs. If it fails, size
    // stays 0 and the size check skips the rest.
    token_info(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* converted = nullptr;
    if (size > 0 && token_info(token, TokenUser, buffer.data(), size, &size) &&
        sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &converted)) {
        text = converted;
        LocalFree(converted);
    }
    CloseHandle(token);
    return text;
}

// The stop event's security descriptor (LocalFree it); null when it cannot be made.
PSECURITY_DESCRIPTOR stop_event_security() {
    // advapi32 is looked for in System32 only; if it does not load, find gives null and the
    // descriptor is null.
    HMODULE advapi = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto convert = find<ConvertSddlFn>(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    const std::wstring user = own_user_sid(advapi);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (convert == nullptr || user.empty() ||
        !convert(stop_event_sddl(user).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

void warn(const std::wstring& name, DWORD error) {
    std::string line = "quorcap: cannot create the stop event ";
    for (const wchar_t c : name) line.push_back(static_cast<char>(c));  // ASCII
    line += " (error " + std::to_string(error) + "); this run can be stopped cleanly only from its console\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void warn_taken(const std::wstring& name) {
    std::string line = "quorcap: the stop event ";
    for (const wchar_t c : name) line.push_back(static_cast<char>(c));  // ASCII
    line += " exists already, made by another process; this run goes on without it, so stop-quorcap.ps1 cannot "
            "stop it: stop it from its console, or find the process that holds that name\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

std::wstring stop_event_name(DWORD pid) { return L"Global\\quorcap-stop-" + std::to_wstring(pid); }

std::wstring stop_event_sddl(std::wstring_view user_sid) {
    return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + std::wstring(user_sid) + L")";
}

void watch_stop_event() {
    static bool made = false;  // one try per process
    if (made) return;
    made = true;
    const std::wstring name = stop_event_name(GetCurrentProcessId());
    // SYSTEM, the administrators and the run's own user (any of its sessions)
    // may set it; default security where that cannot be built.
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), stop_event_security(), FALSE};
    HANDLE event = CreateEventW(security.lpSecurityDescriptor != nullptr ? &security : nullptr, TRUE, FALSE, name.c_str());
    // Read at once, before LocalFree, which may change the last error and hide
    // ERROR_ALREADY_EXISTS.
    const DWORD error = GetLastError();
    if (security.lpSecurityDescriptor != nullptr) LocalFree(security.lpSecurityDescriptor);
    if (event == nullptr) {
        warn(name, error);
        return;
    }
    // CreateEventW hands back the existing event here, so its handle is closed at once and the run
    // never waits on another process's event.
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        warn_taken(name);
        return;
    }
    g_watch.stop = event;
    // quit is unnamed and manual-reset, so only this process can set it, and once set it stays set
    // for the thread.
    g_watch.quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_watch.thread = g_watch.quit != nullptr ? CreateThread(nullptr, 0, wait_for_stop, nullptr, 0, nullptr) : nullptr;
    if (g_watch.thread == nullptr) warn(name, GetLastError());
}

void end_stop_event_watch() {
    // Also makes a second call, or one after a failed watch, do nothing.
    if (g_watch.thread == nullptr) return;
    SetEvent(g_watch.quit);
    // Bounded by kWatchWaitAtEndMs, so a stop still being handled delays the process's end by at
    // most ten seconds.
    WaitForSingleObject(g_watch.thread, kWatchWaitAtEndMs);
    CloseHandle(g_watch.thread);
    g_watch.thread = nullptr;
}

}  // namespace quorcap::platform
