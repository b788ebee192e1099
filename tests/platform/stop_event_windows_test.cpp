// Who may set a run's stop event: SYSTEM, the Administrators and the run's own
// user, so that an administrator can stop a run that a task runs as SYSTEM.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "counting_interrupt_target.h"
#include "platform/interrupts.h"
#include "platform/windows/stop_event.h"

namespace quorcap::platform {
namespace {

struct Sid {
    explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
    Sid(const Sid&) = delete;
    Sid& operator=(const Sid&) = delete;
    PSID sid = nullptr;
};

// The DACL's entries in order: allowed, full access, for these SIDs.
void expect_entries(PACL dacl, const std::vector<PSID>& sids) {
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, sids.size());
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_NE(allowed->Mask, 0u) << i;
        EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), sids[i])) << "entry " << i;
    }
}

TEST(StopEventSecurity, SystemAdministratorsAndTheRunsUserOnly) {
    const wchar_t* user_text = L"S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::wstring sddl = stop_event_sddl(user_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited";
    const Sid system(L"S-1-5-18"), administrators(L"S-1-5-32-544"), user(user_text);
    expect_entries(dacl, {system.sid, administrators.sid, user.sid});
    LocalFree(descriptor);
}

// The run's own event carries it, with this process's user as the third entry.
TEST(StopEventSecurity, TheRunsEventCarriesIt) {
    static test::CountingInterruptTarget target;
    target.released = true;
    install_interrupt_handlers(target);
    HANDLE event = OpenEventW(READ_CONTROL, FALSE, stop_event_name(GetCurrentProcessId()).c_str());
    ASSERT_NE(event, nullptr) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    const Sid system(L"S-1-5-18"), administrators(L"S-1-5-32-544");
    expect_entries(dacl, {system.sid, administrators.sid, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid});
    LocalFree(descriptor);
    CloseHandle(event);
}

// What this process writes to standard error while `action` runs.
template <typename Action>
std::string standard_error_of(Action action) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 1 << 16)) return "(no pipe)";
    HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, write);
    action();
    SetStdHandle(STD_ERROR_HANDLE, saved);
    CloseHandle(write);
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(read);
    return text;
}

// Another process made this pid's event first, set and open to everyone (or a
// process that had the same pid left its own open and set): the run must not
// take it as its own, or it would stop at once and capture nothing.
TEST(StopEventSquatted, TheRunGoesOnWithoutItAndSaysSo) {
    const std::wstring name = stop_event_name(GetCurrentProcessId());
    SECURITY_DESCRIPTOR open_to_all{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE));  // NULL DACL
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &open_to_all, FALSE};
    HANDLE squatted = CreateEventW(&attributes, TRUE, TRUE, name.c_str());
    ASSERT_NE(squatted, nullptr) << GetLastError();

    static test::CountingInterruptTarget target;
    target.released = true;
    const std::string said = standard_error_of([] { install_interrupt_handlers(target); });
    EXPECT_FALSE(wait_for_wake(std::int64_t{300} * 1'000'000)) << "the squatted, set event stopped the run";
    EXPECT_EQ(target.cancels, 0);
    EXPECT_NE(said.find("quorcap: the stop event Global\\quorcap-stop-" + std::to_string(GetCurrentProcessId()) +
                        " exists already, made by another process; this run goes on without it"),
              std::string::npos)
        << said;
    CloseHandle(squatted);
}

// A run's own event, made fresh: nothing said.
TEST(StopEventSquatted, AFreshEventSaysNothing) {
    static test::CountingInterruptTarget target;
    target.released = true;
    const std::string said = standard_error_of([] { install_interrupt_handlers(target); });
    EXPECT_EQ(said.find("stop event"), std::string::npos) << said;
}

}  // namespace
}  // namespace quorcap::platform
