/*
 * Starts a test's child on Windows with CreateProcessA. Inherited pipe write ends serve as its
 * standard output and error, it reads this process's own standard input, and its environment block
 * is merged from this process's variables and the test's. wait reads both pipes on two threads
 * while it waits on the process handle for the limit. On a timeout, it fails the test with the
 * child's threads and the card's call log, then terminates the child. Here the wait ends when the
 * process ends, not when its pipes close; the readers are joined afterwards. interrupt either sets
 * the run's named stop event or sends a console control event.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.h"
#include "test_station.h"

namespace quorcap::test {
namespace {

// One argument quoted so that the child's C runtime reads it back unchanged.
std::string quote_argument(const std::string& arg) {
    // An argument with no space, tab, newline, vertical tab or quote is passed as it is. An empty
    // argument must be quoted, or the child would not see it at all.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them. Before a quote they are doubled,
        // and one more backslash escapes the quote itself, so the four characters a\"b become
        // "a\\\"b".
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

// Names are compared without case, as Windows treats them, so Path given in `env` replaces the
// inherited PATH. The block is a run of entries, each ending in a null, closed by one more null.
std::string environment_block(const Environment& env) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The loop stops at the empty entry that the block's final null makes.
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string text(entry);
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || _strnicmp(text.c_str(), (name + "=").c_str(), name.size() + 1) == 0;
        if (!replaced) block.append(text).push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : env) block.append(name + "=" + value).push_back('\0');
    block.push_back('\0');
    return block;
}

// ReadFile on an anonymous pipe fails once every write end is closed. This works only because the
// constructor closes this process's own copies of the write ends.
std::string read_all(HANDLE pipe) {
    std::string data;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
    CloseHandle(pipe);
    return data;
}

// The simulated card's call log the child writes, if any: given, or inherited.
std::string call_log_of(const Environment& env) {
    for (const auto& [name, value] : env) {
        // Matched without case, as Windows environment names are.
        if (_stricmp(name.c_str(), "QUORCAP_SIM_LOG") == 0) return value;
    }
    const char* inherited = std::getenv("QUORCAP_SIM_LOG");
    return inherited != nullptr ? inherited : "";
}

// The child's threads with the processor time each has used: a thread that
// gains none is waiting.
std::string describe_threads(DWORD process_id) {
    std::ostringstream out;
    // A thread snapshot covers the threads of every process, so entries are filtered by owner
    // below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return "(no thread snapshot)\n";
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process_id) continue;
        out << "  thread " << entry.th32ThreadID;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        FILETIME created, exited, kernel, user;
        // A thread that cannot be opened, or whose times cannot be read, is listed by its id
        // alone.
        if (thread != nullptr && GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
            // FILETIME counts 100 ns units, and 10,000 of them make a millisecond.
            const auto ms = [](FILETIME t) { return ((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10'000; };
            out << ": " << ms(user) << " ms user, " << ms(kernel) << " ms kernel";
        }
        if (thread != nullptr) CloseHandle(thread);
        out << "\n";
    }
    CloseHandle(snapshot);
    return out.str();
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(cannot read " + path + ")\n";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// info holds the process and thread handles, which wait closes.
struct ChildProcess::Impl {
    PROCESS_INFORMATION info{};
    HANDLE out_read = nullptr;
    HANDLE err_read = nullptr;
    bool waited = false;
    std::string call_log;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                           const std::string& cwd)
    : impl_(std::make_unique<Impl>()) {
    impl_->call_log = call_log_of(env);
    // Both pipes are created inheritable so that the child can receive the write ends. Because
    // CreateProcessA is called with handle inheritance on, the read ends are then made
    // non-inheritable, so the child gets no copy of them.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_write = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&impl_->out_read, &out_write, &inherit, 0) || !CreatePipe(&impl_->err_read, &err_write, &inherit, 0)) {
        throw std::runtime_error("pipe failed");
    }
    SetHandleInformation(impl_->out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(impl_->err_read, HANDLE_FLAG_INHERIT, 0);

    std::string command_line = quote_argument(program);
    for (const auto& arg : args) command_line += " " + quote_argument(arg);
    std::string env_block = environment_block(env);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // The child reads the test's own standard input. interrupt relies on that input to tell
    // whether a console is present.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // The lambda lets each retry reuse the same arguments. The command line goes in as a writable
    // buffer, which CreateProcess requires.
    const auto start = [&] {
        return CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, env_block.data(),
                              cwd.empty() ? nullptr : cwd.c_str(), &startup, &impl_->info);
    };
    BOOL ok = start();
    // GetLastError is read straight after the call, before anything else can replace it.
    DWORD error = ok ? 0 : GetLastError();
    // Refusals that pass: the program is copied into the test's station just
    // before, and a copy still held open for a moment refuses the start; under
    // Wine a start now and then fails with ERROR_INTERNAL_ERROR (1359) while the
    // server is busy with other tests' processes. Two more tries, each said.
    for (int retry = 0; retry < 2 && !ok &&
                        (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_INTERNAL_ERROR);
         ++retry) {
        // At most three starts in all, 200 ms apart, with each failure written to standard error.
        std::fprintf(stderr, "test harness: starting %s failed (error %lu); trying again\n", program.c_str(),
                     static_cast<unsigned long>(error));
        Sleep(200);
        ok = start();
        error = ok ? 0 : GetLastError();
    }
    // The write ends close here in every case. While either is still open in this process, its
    // reader would never reach the end.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!ok) {
        CloseHandle(impl_->out_read);
        CloseHandle(impl_->err_read);
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
    }
}

ChildProcess::~ChildProcess() {
    if (!impl_->waited) {
        // A child never waited for is terminated with exit code 1, then reaped by wait.
        TerminateProcess(impl_->info.hProcess, 1);
        wait();
    }
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    if (impl_->waited) return result;
    impl_->waited = true;
    // Each pipe is drained on its own thread while this thread waits on the process. A child that
    // fills a pipe's buffer would otherwise block on its write and never exit. The threads write
    // into result by reference and are joined before it is returned.
    std::thread err_reader([&] { result.err = read_all(impl_->err_read); });
    std::thread out_reader([&] { result.out = read_all(impl_->out_read); });
    // The limit is passed as a DWORD count of milliseconds.
    if (WaitForSingleObject(impl_->info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
        result.timed_out = true;
        std::string report = "child " + std::to_string(impl_->info.dwProcessId) + " still running after " +
                             std::to_string(limit.count()) + " ms; killed. Its threads:\n" +
                             describe_threads(impl_->info.dwProcessId);
        if (!impl_->call_log.empty()) report += "the card's call log " + impl_->call_log + ":\n" + file_text(impl_->call_log);
        ADD_FAILURE() << report;
        TerminateProcess(impl_->info.hProcess, 1);
        // Up to ten more seconds for the terminated process to end, so that its exit code is final
        // and its pipes close for the readers.
        WaitForSingleObject(impl_->info.hProcess, 10'000);
    }
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(impl_->info.hProcess, &code);
    CloseHandle(impl_->info.hProcess);
    CloseHandle(impl_->info.hThread);
    // A child terminated at the limit reports the 1 that TerminateProcess was given.
    result.exit_code = static_cast<int>(code);
    return result;
}

// The test itself stays: the events go to every process on its console.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

bool ChildProcess::interrupt(Interrupt kind) {
    // Windows has no counterpart to a hangup, so that interrupt is refused, as is any interrupt
    // after the child has been reaped.
    if (impl_->waited || kind == Interrupt::hangup) return false;
    if (kind == Interrupt::stop_event) {
        // As stop-quorcap.ps1 does it: by name, from outside the run.
        const std::wstring name = L"Global\\quorcap-stop-" + std::to_wstring(impl_->info.dwProcessId);
        // The event is opened only to set it. If the run has not created the event yet, or has
        // already ended, nothing is sent and the call returns false.
        HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (stop == nullptr) return false;
        const bool set = SetEvent(stop) != 0;
        CloseHandle(stop);
        return set;
    }
    // Console control events reach the processes attached to the sender's
    // console; a test run from a pipe has none to send them through.
    DWORD mode = 0;
    // GetConsoleMode fails on a pipe or a file, which shows that there is no console.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
    // The handler is installed once per test process, on the first console interrupt. If that
    // install fails, every later console interrupt is refused as well.
    static const bool ignoring = SetConsoleCtrlHandler(ignore_console_event, TRUE) != 0;
    if (!ignoring) return false;
    // Windows has no SIGTERM for a console program: Ctrl+Break is the nearest.
    return GenerateConsoleCtrlEvent(kind == Interrupt::ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0) != 0;
}

std::string build_folder() {
    char self[MAX_PATH];
    // A result of MAX_PATH means the path was cut short, so it is treated as a failure.
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (n == 0 || n == MAX_PATH) throw std::runtime_error("cannot find the test executable");
    const std::string path(self, n);
    // Both separators are accepted, and the trailing one is kept.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

std::string sibling_executable(const std::string& name) {
    const std::string bin = build_folder();
    // The card library is named by its Windows file name here, and ".exe" is added to every
    // program.
    if (name == "quorcap") return station_program(bin, name + ".exe", "Velmor_ADCardx64.dll");
    return bin + name + ".exe";
}

}  // namespace quorcap::test
