// The card lock on Windows: a holder (here another thread, which owns the
// mutex as another run's would) refuses the next and is named, the lock ends
// with its holder, one path in any letter case is one install, and a name
// taken by anything else is not taken for a quorcap run.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/card_lock.h"

namespace quorcap::platform {
namespace {

// This test program's image path, in UTF-8, as a refusal names it.
std::string own_image() {
    wchar_t path[MAX_PATH * 2];
    const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(size), text.data(), bytes, nullptr, nullptr);
    return text;
}

std::string unique_library_path() {
    std::random_device random;
    return "C:\\Card-Lock-Test-" + std::to_string(random()) + std::to_string(random()) + "\\Velmor_ADCardx64.dll";
}

// Holds the lock on a thread of its own until `end` is called.
class Holder {
public:
    Holder(CardLockScope scope, const std::string& library) {
        auto held = held_.get_future();
        thread_ = std::thread([this, scope, library] {
            held_.set_value(lock_card(scope, library).outcome == CardLock::Outcome::held);
            release_.get_future().wait();
        });
        holds_ = held.get();
    }
    ~Holder() { end(); }
    bool holds() const { return holds_; }
    void end() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();  // the thread ends owning the mutex: abandoned, free for the next
    }

private:
    std::promise<bool> held_;
    std::promise<void> release_;
    std::thread thread_;
    bool holds_ = false;
};

TEST(CardLock, AnotherHolderIsRefusedUntilItEnds) {
    const std::string library = unique_library_path();
    Holder holder(CardLockScope::install, library);
    ASSERT_TRUE(holder.holds());
    const CardLock refused = lock_card(CardLockScope::install, library);
    EXPECT_EQ(refused.outcome, CardLock::Outcome::taken);
    EXPECT_TRUE(refused.holder_is_quorcap);
    EXPECT_EQ(refused.holder, static_cast<long>(GetCurrentProcessId()));
    EXPECT_NE(refused.holder_program.find("windows_platform_test"), std::string::npos) << refused.holder_program;
    EXPECT_EQ(refused.holder_image, own_image());
    holder.end();
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::held);
}

TEST(CardLock, OnePathInAnyCaseIsOneInstall) {
    const std::string library = unique_library_path();
    Holder holder(CardLockScope::install, library);
    ASSERT_TRUE(holder.holds());
    std::string lower = library;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_EQ(lock_card(CardLockScope::install, lower).outcome, CardLock::Outcome::taken);
    EXPECT_EQ(lock_card(CardLockScope::install, library + ".other").outcome, CardLock::Outcome::held);
}

// The lock's name as lock_card makes it for an ASCII path: the key of the
// lower-case path's UTF-16 text.
std::wstring install_lock_name(const std::string& library) {
    std::string bytes;
    for (const char c : library) {
        bytes.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        bytes.push_back('\0');
    }
    const std::string name = "Global\\" + card_lock_name(CardLockScope::install, card_lock_key(bytes));
    return std::wstring(name.begin(), name.end());
}

// What a program that is not quorcap leaves under the lock's name, made and
// held on a thread of its own (a mutex is owned by a thread) until the end.
struct Squat {
    const char* name;
    HANDLE (*make)(const std::wstring& name);
    bool serves_pipe;  // also answers on the lock's pipe, not as a quorcap run does
    const char* said;  // what the refusal names, after the object's name
};

HANDLE held_mutex(const std::wstring& name) { return CreateMutexW(nullptr, TRUE, name.c_str()); }
HANDLE event(const std::wstring& name) { return CreateEventW(nullptr, TRUE, FALSE, name.c_str()); }
HANDLE unusable_mutex(const std::wstring& name) {
    ACL empty{};
    InitializeAcl(&empty, sizeof empty, ACL_REVISION);  // no entry: nobody may use it
    SECURITY_DESCRIPTOR descriptor{};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    return CreateMutexW(&attributes, TRUE, name.c_str());
}

class Squatter {
public:
    Squatter(const Squat& squat, const std::wstring& name, const std::wstring& pipe) {
        auto made = made_.get_future();
        thread_ = std::thread([this, &squat, name, pipe] {
            HANDLE object = squat.make(name);
            HANDLE served = INVALID_HANDLE_VALUE;
            if (squat.serves_pipe) {
                served = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 256, 0, 0, nullptr);
                answer_ = std::thread([served] {
                    if (ConnectNamedPipe(served, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                        const char text[] = "quorcap-card-holder 1\n";
                        DWORD written = 0;
                        WriteFile(served, text, sizeof text - 1, &written, nullptr);
                        FlushFileBuffers(served);
                    }
                });
            }
            made_.set_value(object != nullptr && (!squat.serves_pipe || served != INVALID_HANDLE_VALUE));
            release_.get_future().wait();
            if (answer_.joinable()) {
                // Unblocks a server still waiting for a caller.
                HANDLE caller = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (caller != INVALID_HANDLE_VALUE) CloseHandle(caller);
                answer_.join();
            }
            if (served != INVALID_HANDLE_VALUE) CloseHandle(served);
            if (object != nullptr) CloseHandle(object);
        });
        made_ok_ = made.get();
    }
    ~Squatter() {
        release_.set_value();
        thread_.join();
    }
    bool made() const { return made_ok_; }

private:
    std::promise<bool> made_;
    std::promise<void> release_;
    std::thread thread_;
    std::thread answer_;
    bool made_ok_ = false;
};

class CardLockSquatted : public ::testing::TestWithParam<Squat> {};

// The run is refused (the card may be in use) and the refusal says the name is
// not a quorcap run's lock, with what is known: never "another quorcap run".
TEST_P(CardLockSquatted, IsNamedAsNotAQuorcapRunsLock) {
    const Squat& squat = GetParam();
    const std::string library = unique_library_path();
    const std::wstring name = install_lock_name(library);
    const std::wstring pipe = L"\\\\.\\pipe\\" + name.substr(name.find(L'\\') + 1);
    {
        Squatter squatter(squat, name, pipe);
        ASSERT_TRUE(squatter.made()) << GetLastError();
        const CardLock lock = lock_card(CardLockScope::install, library);
        EXPECT_EQ(lock.outcome, CardLock::Outcome::foreign);
        EXPECT_FALSE(lock.holder_is_quorcap);
        ASSERT_EQ(lock.problems.size(), 1u);
        const std::string object(name.begin(), name.end());
        EXPECT_EQ(lock.problems[0].rfind(object + " " + squat.said, 0), 0u) << lock.problems[0];
        if (squat.serves_pipe) {
            EXPECT_NE(lock.problems[0].find("process " + std::to_string(GetCurrentProcessId()) + " (" + own_image() +
                                            ") serves \\\\.\\pipe\\"),
                      std::string::npos)
                << lock.problems[0];
        }
    }
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::held);
}

const Squat kSquats[] = {
    {"MutexHeldWithoutAnAnswer", held_mutex, false,
     "is a mutex another process holds; no quorcap run answers on \\\\.\\pipe\\quorcap-card-simulated-"},
    {"MutexHeldAnsweringFalsely", held_mutex, true, "is a mutex another process holds; process "},
    {"EventOfTheSameName", event, false, "is an object of another kind, not a mutex"},
    {"MutexThatDeniesAccess", unusable_mutex, false,
     "exists but denies this user access (access denied); no quorcap run answers on"},
};

INSTANTIATE_TEST_SUITE_P(Squats, CardLockSquatted, ::testing::ValuesIn(kSquats),
                         [](const auto& info) { return std::string(info.param.name); });

// Local callers of the holder's pipe, each on a thread of its own: some
// connect and never read, the rest ask as a refused run does, all at once.
struct Callers {
    const char* name;
    int never_reading;
    int asking;
};

class CardLockCallers : public ::testing::TestWithParam<Callers> {};

// No caller holds up the answer to another: every refused run names the
// holder, whatever else is connected to its pipe.
TEST_P(CardLockCallers, EveryRefusedRunNamesTheHolder) {
    const Callers& callers = GetParam();
    const std::string library = unique_library_path();
    Holder holder(CardLockScope::install, library);
    ASSERT_TRUE(holder.holds());
    const std::wstring name = install_lock_name(library);
    const std::wstring pipe = L"\\\\.\\pipe\\" + name.substr(name.find(L'\\') + 1);
    std::vector<HANDLE> silent;
    for (int i = 0; i < callers.never_reading; ++i) {
        HANDLE caller = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        for (int tries = 0; caller == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && tries < 50; ++tries) {
            WaitNamedPipeW(pipe.c_str(), 100);
            caller = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        ASSERT_NE(caller, INVALID_HANDLE_VALUE) << GetLastError();
        silent.push_back(caller);
    }
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<CardLock>> asked;
    for (int i = 0; i < callers.asking; ++i) {
        asked.push_back(std::async(std::launch::async, [started, &library] {
            started.wait();
            return lock_card(CardLockScope::install, library);
        }));
    }
    go.set_value();
    int named = 0;
    for (auto& answer : asked) {
        const CardLock refused = answer.get();
        EXPECT_EQ(refused.outcome, CardLock::Outcome::taken) << (refused.problems.empty() ? "" : refused.problems[0]);
        EXPECT_EQ(refused.holder, static_cast<long>(GetCurrentProcessId()));
        EXPECT_EQ(refused.holder_image, own_image());
        if (refused.holder_is_quorcap) ++named;
    }
    EXPECT_EQ(named, callers.asking);
    for (HANDLE caller : silent) CloseHandle(caller);
}

const Callers kCallers[] = {
    {"OneNeverReadsThenOneAsks", 1, 1},
    {"TenAskAtOnce", 0, 10},
    {"ThreeNeverReadThenTenAskAtOnce", 3, 10},
};

INSTANTIATE_TEST_SUITE_P(Callers, CardLockCallers, ::testing::ValuesIn(kCallers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorcap::platform
