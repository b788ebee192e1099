// The card lock on Windows: a holder (here another thread, which owns the
// mutex as another run's would) refuses the next, the lock ends with its
// holder, and one path in any letter case is one install.
#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <random>
#include <string>
#include <thread>

#include "platform/card_lock.h"

namespace quorcap::platform {
namespace {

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
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::taken);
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

// Another program made an object of another kind under the lock's name: the
// run says so instead of a failure without words.
TEST(CardLock, AnObjectOfAnotherKindUnderTheNameIsNamedAsSuch) {
    const std::string library = unique_library_path();
    HANDLE squatted = CreateEventW(nullptr, TRUE, FALSE, install_lock_name(library).c_str());
    ASSERT_NE(squatted, nullptr) << GetLastError();
    const CardLock lock = lock_card(CardLockScope::install, library);
    EXPECT_EQ(lock.outcome, CardLock::Outcome::foreign);
    ASSERT_EQ(lock.problems.size(), 1u);
    EXPECT_NE(lock.problems[0].find("is an object of another kind"), std::string::npos) << lock.problems[0];
    CloseHandle(squatted);
    EXPECT_EQ(lock_card(CardLockScope::install, library).outcome, CardLock::Outcome::held);
}

}  // namespace
}  // namespace quorcap::platform
