#include <windows.h>

#include "platform/card_lock.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {

CardLock lock_card(const std::string& library_path) {
    // Paths that differ in case only name the same file (non-ASCII letters too).
    std::wstring wide = to_utf16(library_path, CP_UTF8);
    if (!wide.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), wide.data(),
                      static_cast<int>(wide.size()), nullptr, nullptr, 0);
    }
    std::string key_text(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    // Global\: one namespace for every logon session, so that a task's run and a
    // by-hand run see each other; standard users may create mutexes there.
    const std::wstring name = L"Global\\quorcap-card-" + to_utf16(card_lock_key(key_text), CP_UTF8);
    CardLock lock;
    // The handle stays open until the process ends; the system closes it then,
    // and a mutex whose holder died is taken as abandoned.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            // Made by another user's run, which therefore still holds it.
            lock.outcome = CardLock::Outcome::taken;
            return lock;
        }
        lock.problem = "CreateMutexW failed with error " + std::to_string(error);
        return lock;
    }
    switch (WaitForSingleObject(mutex, 0)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            lock.outcome = CardLock::Outcome::held;
            return lock;
        case WAIT_TIMEOUT:
            lock.outcome = CardLock::Outcome::taken;
            break;
        default:
            lock.problem = "waiting for the mutex failed with error " + std::to_string(GetLastError());
            break;
    }
    CloseHandle(mutex);
    return lock;
}

}  // namespace quorcap::platform
