#include <windows.h>

#include <cstddef>
#include <cstring>

#include "platform/card_lock.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

// What a run needs of another run's mutex: wait for it and release it.
constexpr DWORD kMutexUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// A DACL that lets every user (Everyone, S-1-1-0) use the mutex, built by hand so
// that the program imports nothing beyond kernel32. With the default DACL a
// mutex made by a task's run, or by another user, cannot be opened by the next
// user's run at all.
struct EveryoneMayUse {
    struct Ace {
        ACE_HEADER header;
        ACCESS_MASK mask;
        BYTE revision;
        BYTE sub_authority_count;
        SID_IDENTIFIER_AUTHORITY authority;
        DWORD sub_authority;
    };
    ACL acl{};
    Ace ace{};
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    EveryoneMayUse() {
        ace.header.AceType = ACCESS_ALLOWED_ACE_TYPE;
        ace.header.AceSize = sizeof(Ace);
        ace.mask = kMutexUse;
        ace.revision = SID_REVISION;
        ace.sub_authority_count = 1;
        ace.authority = SECURITY_WORLD_SID_AUTHORITY;
        ace.sub_authority = SECURITY_WORLD_RID;
        acl.AclRevision = ACL_REVISION;
        acl.AclSize = sizeof(ACL) + sizeof(Ace);
        acl.AceCount = 1;
        descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
        descriptor.Control = SE_DACL_PRESENT;
        descriptor.Dacl = &acl;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
    }
    EveryoneMayUse(const EveryoneMayUse&) = delete;
    EveryoneMayUse& operator=(const EveryoneMayUse&) = delete;
};
static_assert(offsetof(EveryoneMayUse, ace) == sizeof(ACL), "the ACE follows its ACL");
static_assert(offsetof(EveryoneMayUse::Ace, mask) == sizeof(ACE_HEADER));
static_assert(sizeof(EveryoneMayUse::Ace) == sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + 12);

// Paths that differ in case only name the same file (non-ASCII letters too).
std::string install_key(const std::string& library_path) {
    std::wstring wide = to_utf16(library_path, CP_UTF8);
    if (!wide.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), wide.data(),
                      static_cast<int>(wide.size()), nullptr, nullptr, 0);
    }
    return card_lock_key(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
}

}  // namespace

CardLock lock_card(CardLockScope scope, const std::string& library_path) {
    // Global\: one namespace for every logon session, so that a task's run and a
    // by-hand run see each other; standard users may create mutexes there.
    const std::string name = "Global\\" + card_lock_name(scope, install_key(library_path));
    CardLock lock;
    EveryoneMayUse everyone;
    // The handle stays open until the process ends; the system closes it then,
    // and a mutex whose holder died is taken as abandoned.
    HANDLE mutex = CreateMutexExW(&everyone.attributes, to_utf16(name, CP_UTF8).c_str(), 0, kMutexUse);
    if (mutex == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            // Made before this rule, by a run that gave other users no access; it still holds it.
            lock.outcome = CardLock::Outcome::taken;
            return lock;
        }
        if (error == ERROR_INVALID_HANDLE) {
            // An event, a semaphore...: a quorcap's lock is always a mutex.
            lock.outcome = CardLock::Outcome::foreign;
            lock.problems.push_back(name + " is an object of another kind");
            return lock;
        }
        lock.problems.push_back("creating the mutex " + name + " failed with error " + std::to_string(error));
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
            lock.problems.push_back("waiting for the mutex " + name + " failed with error " +
                                    std::to_string(GetLastError()));
            break;
    }
    CloseHandle(mutex);
    return lock;
}

}  // namespace quorcap::platform
