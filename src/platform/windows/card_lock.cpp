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
// The asker's one deadline covers waiting for a free instance and the answer.
constexpr DWORD kAnswerWaitMs = 3000;
// How long the holder waits for one caller's answer to be taken into the pipe:
// the answer fits its buffer, so this bounds only a pipe that somehow cannot.
constexpr DWORD kServeWaitMs = 500;
constexpr DWORD kPipeBuffer = 256;
constexpr std::string_view kAnswerWord = "quorcap-card-holder";

std::string answer_line(DWORD pid) { return std::string(kAnswerWord) + " " + std::to_string(pid) + "\n"; }

std::string pipe_name(const std::string& lock_name) { return "\\\\.\\pipe\\" + lock_name; }

// Overlapped, so that no caller can hold the serving thread in a call. Its
// default security lets every user read, local callers only.
HANDLE make_instance(const std::wstring& pipe, DWORD first) {
    return CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | first,
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
                            kPipeBuffer, 0, 0, nullptr);
}

struct Answering {
    std::wstring pipe;
    std::string answer;
    HANDLE listening;  // the instance the next caller connects to
    HANDLE done;       // an event for one overlapped call at a time
};

// Whether an overlapped call on `pipe` succeeded, given what the call
// returned: one still pending is waited for up to `wait_ms`, then cancelled.
bool finished(HANDLE pipe, OVERLAPPED& call, BOOL returned, DWORD wait_ms) {
    if (returned) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(call.hEvent, wait_ms) != WAIT_OBJECT_0) CancelIoEx(pipe, &call);
    DWORD bytes = 0;
    return GetOverlappedResult(pipe, &call, &bytes, TRUE) != 0;
}

bool caller_connects(HANDLE pipe, HANDLE done) {
    OVERLAPPED call{};
    call.hEvent = done;
    ResetEvent(done);
    const BOOL connected = ConnectNamedPipe(pipe, &call);
    if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) return true;  // connected before the call
    return finished(pipe, call, connected, INFINITE);
}

void answer(HANDLE pipe, HANDLE done, const std::string& text) {
    OVERLAPPED call{};
    call.hEvent = done;
    ResetEvent(done);
    const BOOL wrote = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &call);
    finished(pipe, call, wrote, kServeWaitMs);
}

// A thread of its own: the run's thread may sit in a card library call for as
// long as the card takes. Each caller gets an instance of its own: the next
// instance is made before a caller is answered, and the answered one is closed
// without waiting for its caller to read (the answer stays in the pipe until
// then), so a caller that never reads holds up no other, and never the run.
DWORD WINAPI answer_callers(void* context) {
    auto* answering = static_cast<Answering*>(context);
    for (;;) {
        HANDLE caller = answering->listening;
        if (!caller_connects(caller, answering->done)) {
            // ERROR_NO_DATA: a caller gone before it was served; anything else is not expected to pass soon.
            if (GetLastError() != ERROR_NO_DATA) Sleep(100);
            DisconnectNamedPipe(caller);
            continue;
        }
        // One instance always stays open, so the name is never free for another program to serve.
        HANDLE next = make_instance(answering->pipe, 0);
        answer(caller, answering->done, answering->answer);
        if (next == INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(caller);  // no new instance: this one serves the next caller
            Sleep(100);
            continue;
        }
        CloseHandle(caller);
        answering->listening = next;
    }
}

// Returns what kept the holder from answering.
std::string start_answering(const std::string& pipe) {
    // The first instance only: a pipe someone made before is not ours to serve beside them.
    const std::wstring wide = to_utf16(pipe, CP_UTF8);
    HANDLE first = make_instance(wide, FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (first == INVALID_HANDLE_VALUE) {
        return "serving " + pipe + " (the holder cannot be named) failed with error " + std::to_string(GetLastError());
    }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Kept for the thread, which ends with the process.
    auto* answering = new Answering{wide, answer_line(GetCurrentProcessId()), first, done};
    HANDLE thread = done == nullptr ? nullptr : CreateThread(nullptr, 0, answer_callers, answering, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(first);
        if (done != nullptr) CloseHandle(done);
        delete answering;
        return "no thread to serve " + pipe + " (the holder cannot be named)";
    }
    CloseHandle(thread);
    return {};
}

std::string read_answer(HANDLE pipe, ULONGLONG deadline) {
    std::string text;
    while (text.size() < 256 && text.find('\n') == std::string::npos) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            // The holder closes each caller's instance once it has answered; what
            // it wrote stays to be read, and a read of a closed pipe never waits.
            if (GetLastError() != ERROR_BROKEN_PIPE) break;
            available = 128;
        } else if (available == 0) {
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

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

struct Program {
    std::string name;   // the image's file name, ASCII ('?' for any other letter)
    std::string image;  // its full path, UTF-8
};

Program program_of(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    Program program;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        std::wstring_view full(path, size);
        program.image = to_utf8(full);
        const auto slash = full.find_last_of(L"\\/");
        if (slash != std::wstring_view::npos) full.remove_prefix(slash + 1);
        for (const wchar_t c : full) program.name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    CloseHandle(process);
    return program;
}

// Connects to the pipe before `deadline`: every instance may be busy with
// other callers for a moment, so "busy" is waited out, not taken for an answer.
HANDLE connect_before(const std::wstring& pipe, ULONGLONG deadline) {
    for (;;) {
        HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) return client;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return INVALID_HANDLE_VALUE;
        // Another caller may take the instance that came free first: wait again until the deadline.
        if (!WaitNamedPipeW(pipe.c_str(), static_cast<DWORD>(deadline - now)) && GetLastError() != ERROR_SEM_TIMEOUT) {
            Sleep(10);
        }
    }
}

// Fills in the holder when it answers as a quorcap run does; otherwise returns what was found.
std::string name_holder(const std::string& pipe, CardLock& lock) {
    const ULONGLONG deadline = GetTickCount64() + kAnswerWaitMs;
    HANDLE client = connect_before(to_utf16(pipe, CP_UTF8), deadline);
    if (client == INVALID_HANDLE_VALUE) return "no quorcap run answers on " + pipe;
    ULONG server = 0;
    std::string found;
    if (!GetNamedPipeServerProcessId(client, &server) || server == 0) {
        found = "the process serving " + pipe + " cannot be told";
    } else if (read_answer(client, deadline) == answer_line(server)) {
        const Program program = program_of(server);
        lock.holder = static_cast<long>(server);
        lock.holder_program = program.name;
        lock.holder_image = program.image;
        lock.holder_is_quorcap = true;
    } else {
        const Program program = program_of(server);
        found = "process " + std::to_string(server) + (program.image.empty() ? "" : " (" + program.image + ")") +
                " serves " + pipe + " but does not answer as a quorcap run does";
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
