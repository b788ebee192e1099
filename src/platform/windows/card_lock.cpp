#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/card_lock.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

constexpr DWORD kMutexUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Everyone (S-1-1-0): with the default DACL a mutex made by a task's run, or by
// another user, cannot be opened by the next user's run. Built by hand so that
// the program imports nothing beyond kernel32.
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

// A mutex names no owner, so the holder also serves a pipe of the lock's name
// and writes its process id to whoever connects; a refused run believes it is
// a quorcap run only when that id is the one the system gives for the pipe's
// server. A pipe names a live process: no start time is needed against reuse.
constexpr DWORD kAnswerWaitMs = 1000;
constexpr std::string_view kAnswerWord = "quorcap-card-holder";

std::string answer_line(DWORD pid) { return std::string(kAnswerWord) + " " + std::to_string(pid) + "\n"; }

std::string pipe_name(const std::string& lock_name) { return "\\\\.\\pipe\\" + lock_name; }

struct Answering {
    HANDLE pipe;
    std::string answer;
};

// A thread of its own: the run's thread may sit in a card library call for as
// long as the card takes. A caller that does not read holds up the next caller,
// never the run.
DWORD WINAPI answer_callers(void* context) {
    const auto* answering = static_cast<const Answering*>(context);
    for (;;) {
        if (ConnectNamedPipe(answering->pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            if (WriteFile(answering->pipe, answering->answer.data(), static_cast<DWORD>(answering->answer.size()),
                          &written, nullptr)) {
                FlushFileBuffers(answering->pipe);  // until the caller has read it
            }
        } else {
            Sleep(100);  // a caller gone before it was served
        }
        DisconnectNamedPipe(answering->pipe);
    }
}

// Returns what kept the holder from answering.
std::string start_answering(const std::string& pipe) {
    // The first instance only: a pipe someone made before is not ours to serve
    // beside them. Its default security lets every user read, local callers only.
    HANDLE handle = CreateNamedPipeW(to_utf16(pipe, CP_UTF8).c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 256, 0, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "serving " + pipe + " (the holder cannot be named) failed with error " + std::to_string(GetLastError());
    }
    // Kept for the thread, which ends with the process.
    auto* answering = new Answering{handle, answer_line(GetCurrentProcessId())};
    HANDLE thread = CreateThread(nullptr, 0, answer_callers, answering, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(handle);
        delete answering;
        return "no thread to serve " + pipe + " (the holder cannot be named)";
    }
    CloseHandle(thread);
    return {};
}

std::string read_answer(HANDLE pipe) {
    std::string text;
    const ULONGLONG deadline = GetTickCount64() + kAnswerWaitMs;
    while (text.size() < 256 && text.find('\n') == std::string::npos) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            if (GetTickCount64() >= deadline) break;
            Sleep(10);
            continue;
        }
        char buffer[128];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : DWORD{sizeof buffer}, &got, nullptr) ||
            got == 0) {
            break;
        }
        text.append(buffer, got);
    }
    return text;
}

std::string program_of(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    std::string name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        std::wstring_view full(path, size);
        const auto slash = full.find_last_of(L"\\/");
        if (slash != std::wstring_view::npos) full.remove_prefix(slash + 1);
        for (const wchar_t c : full) name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    CloseHandle(process);
    return name;
}

// Fills in the holder when it answers as a quorcap run does; otherwise returns what was found.
std::string name_holder(const std::string& pipe, CardLock& lock) {
    const std::wstring wide = to_utf16(pipe, CP_UTF8);
    HANDLE client = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipeW(wide.c_str(), kAnswerWaitMs)) {
        client = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (client == INVALID_HANDLE_VALUE) return "no quorcap run answers on " + pipe;
    ULONG server = 0;
    std::string found;
    if (!GetNamedPipeServerProcessId(client, &server) || server == 0) {
        found = "the process serving " + pipe + " cannot be told";
    } else if (read_answer(client) == answer_line(server)) {
        lock.holder = static_cast<long>(server);
        lock.holder_program = program_of(server);
        lock.holder_is_quorcap = true;
    } else {
        const std::string program = program_of(server);
        found = "process " + std::to_string(server) + (program.empty() ? "" : " (" + program + ")") + " serves " +
                pipe + " but does not answer as a quorcap run does";
    }
    CloseHandle(client);
    return found;
}

}  // namespace

CardLock lock_card(CardLockScope scope, const std::string& library_path) {
    // Global\: a task's run and a by-hand run see each other. Any program may
    // take the name there, so its holder is asked who it is. A private namespace
    // would keep others out, but its boundary SIDs would split users or shut out
    // unelevated runs, it lasts only as long as its maker, and Wine 8 has none.
    const std::string lock_name = card_lock_name(scope, install_key(library_path));
    const std::string name = "Global\\" + lock_name;
    const std::string pipe = pipe_name(lock_name);
    CardLock lock;
    EveryoneMayUse everyone;
    // The handle stays open until the process ends; the system closes it then,
    // and a mutex whose holder died is taken as abandoned.
    HANDLE mutex = CreateMutexExW(&everyone.attributes, to_utf16(name, CP_UTF8).c_str(), 0, kMutexUse);
    std::string what;
    if (mutex == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_HANDLE) {
            // An event, a semaphore...: a quorcap's lock is always a mutex.
            lock.outcome = CardLock::Outcome::foreign;
            lock.problems.push_back(name + " is an object of another kind, not a mutex");
            return lock;
        }
        if (error != ERROR_ACCESS_DENIED) {
            lock.problems.push_back("creating the mutex " + name + " failed with error " + std::to_string(error));
            return lock;
        }
        // Every quorcap's mutex lets every user use it.
        what = name + " exists but denies this user access (access denied)";
    } else {
        switch (WaitForSingleObject(mutex, 0)) {
            case WAIT_OBJECT_0:
            case WAIT_ABANDONED:
                lock.outcome = CardLock::Outcome::held;
                if (auto problem = start_answering(pipe); !problem.empty()) lock.problems.push_back(problem);
                return lock;
            case WAIT_TIMEOUT:
                what = name + " is a mutex another process holds";
                break;
            default:
                lock.problems.push_back("waiting for the mutex " + name + " failed with error " +
                                        std::to_string(GetLastError()));
                CloseHandle(mutex);
                return lock;
        }
        CloseHandle(mutex);
    }
    const std::string found = name_holder(pipe, lock);
    if (lock.holder_is_quorcap) {
        lock.outcome = CardLock::Outcome::taken;
        return lock;
    }
    lock.outcome = CardLock::Outcome::foreign;
    lock.problems.push_back(what + "; " + found + " (no quorcap holder identified)");
    return lock;
}

}  // namespace quorcap::platform
