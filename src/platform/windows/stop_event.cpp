#include "platform/windows/stop_event.h"

#include "platform/windows/interrupts.h"
#include "platform/windows/session_end.h"

namespace quorcap::platform {
namespace {

constexpr DWORD kUser32CheckMs = 1000;

DWORD WINAPI wait_for_stop(void* event) {
    bool watching_session = false;
    while (WaitForSingleObject(event, kUser32CheckMs) == WAIT_TIMEOUT) {
        if (!watching_session && GetModuleHandleW(L"user32.dll") != nullptr) watching_session = watch_session_end();
    }
    on_console_event(CTRL_C_EVENT);
    return 0;
}

void warn(const std::wstring& name, DWORD error) {
    std::string line = "quorcap: cannot create the stop event ";
    for (const wchar_t c : name) line.push_back(static_cast<char>(c));  // ASCII
    line += " (error " + std::to_string(error) + "); this run can be stopped cleanly only from its console\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

std::wstring stop_event_name(DWORD pid) { return L"Global\\quorcap-stop-" + std::to_wstring(pid); }

void watch_stop_event() {
    static HANDLE event = nullptr;
    if (event != nullptr) return;
    const std::wstring name = stop_event_name(GetCurrentProcessId());
    // Default security: the account that runs quorcap (any of its sessions),
    // SYSTEM and, for an elevated run, the administrators may set it.
    event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr) {
        warn(name, GetLastError());
        return;
    }
    HANDLE thread = CreateThread(nullptr, 0, wait_for_stop, event, 0, nullptr);
    if (thread == nullptr) {
        warn(name, GetLastError());
        return;
    }
    CloseHandle(thread);
}

}  // namespace quorcap::platform
