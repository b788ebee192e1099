/*
 * Writes a run's record file on Windows: the text goes into a uniquely named temporary file in the
 * target's folder, which is then renamed over the target. Before that, whatever is already at the
 * path must be a plain disk file that starts with the caller's own_start, and must not be the
 * running record of another live process. not_replaceable does that check for both writers.
 * replace_record writes in one call, while write_prepared_record uses a name and text split fixed
 * earlier by prepare_record and only adds the exit status. remove_stale_record_temporaries deletes
 * leftover temporaries whose process has ended. Paths arrive as UTF-8 and are converted to UTF-16
 * for the wide calls.
 */
#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

#include "platform/record_file.h"
#include "platform/record_text.h"

namespace quorcap::platform {
namespace {

// Temporary files are named ".quorcap-record.<pid>.<16 hex digits>.tmp".
constexpr std::wstring_view kTemporaryPrefix = L".quorcap-record.";
constexpr std::wstring_view kTemporarySuffix = L".tmp";

std::wstring from_utf8(const std::string& text) {
    if (text.empty()) return {};
    // The first call measures the UTF-16 length and the second fills a string of exactly that
    // size; because the length is passed explicitly, no terminator is written or needed.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// Reads GetLastError at the moment it is called, so it must come straight after the step that
// failed.
std::string error_text(const char* step) { return std::string(step) + " (error " + std::to_string(GetLastError()) + ")"; }

// Keeps the trailing separator, so "D:\caps\run.json" gives "D:\caps\"; a bare name gives ".".
std::wstring folder_of(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        // "C:run.json" is in C:'s current folder.
        return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L".";
    }
    return path.substr(0, slash + 1);
}

std::wstring joined(const std::wstring& folder, std::wstring_view name) {
    // No backslash is added after an existing separator or a drive colon, so "C:" joined with a
    // name stays in C:'s current folder.
    if (folder.empty() || folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':') {
        return folder + std::wstring(name);
    }
    return folder + L"\\" + std::wstring(name);
}

std::wstring random_hex() {
    std::random_device device;
    // Two 32-bit draws are combined into 64 bits and printed as exactly 16 hex digits; the 17-wide
    // buffer leaves room for the terminator. remove_stale_record_temporaries relies on this
    // 16-character length.
    const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    wchar_t text[17];
    std::swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Opens what is at `path` itself, a reparse point (a symbolic link, a
// junction) included, for reading its start; never a device or a pipe.
HANDLE open_own_file(const std::wstring& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, and the broad sharing lets the open
    // succeed while others hold the file.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Reads own_start's length from the current position. An empty file counts as ours only when
// `empty_counts` is set; a short read or different bytes never count.
bool starts_with_own(HANDLE file, std::string_view own_start, bool empty_counts) {
    std::string start(own_start.size(), '\0');
    DWORD got = 0;
    if (!ReadFile(file, start.data(), static_cast<DWORD>(start.size()), &got, nullptr)) return false;
    if (got == 0) return empty_counts;
    return got == start.size() && start == own_start;
}

bool process_gone(DWORD pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // OpenProcess fails with ERROR_INVALID_PARAMETER for a pid that names no process. Any other
    // failure, such as access being denied, is taken as the process still running.
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

// Marks not_replaceable's answer for the running record of a live process.
const std::string kLiveRun = "live run ";

// Hands running_record_pid the first 512 bytes and the last 512 bytes; for a file of 512 bytes or
// less, both views cover the whole file.
std::optional<std::int64_t> running_pid(HANDLE file) {
    char head[512];
    char tail[512];
    DWORD head_size = 0;
    DWORD tail_size = 0;
    LARGE_INTEGER size{};
    LARGE_INTEGER from{};
    from.QuadPart = 0;
    if (!SetFilePointerEx(file, from, nullptr, FILE_BEGIN) || !ReadFile(file, head, sizeof head, &head_size, nullptr) ||
        !GetFileSizeEx(file, &size)) {
        return std::nullopt;
    }
    from.QuadPart = size.QuadPart > static_cast<LONGLONG>(sizeof tail) ? size.QuadPart - sizeof tail : 0;
    if (!SetFilePointerEx(file, from, nullptr, FILE_BEGIN) || !ReadFile(file, tail, sizeof tail, &tail_size, nullptr)) {
        return std::nullopt;
    }
    return running_record_pid(std::string_view(head, head_size), std::string_view(tail, tail_size));
}

// Returns nullopt when the path may be replaced, that is when nothing is there or the name is one
// the rename will refuse with its own error. Otherwise it returns a phrase naming what is there.
// Attribute checks come first, so a link, a folder or a device is refused without being opened.
std::optional<std::string> not_replaceable(const std::wstring& path, std::string_view own_start) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER) return std::nullopt;  // rename says why
        return "something that cannot be looked at (error " + std::to_string(error) + ")";
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a link (reparse point)";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a folder";
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return "a device";
    const HANDLE file = open_own_file(path);
    if (file == INVALID_HANDLE_VALUE) return "a file that cannot be read (error " + std::to_string(GetLastError()) + ")";
    // The type and the content are read before CloseHandle, and the verdict comes after it, so the
    // handle is closed on every path that reaches the open.
    const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
    const bool ours = disk_file && starts_with_own(file, own_start, false);
    std::optional<std::int64_t> pid;
    if (ours) pid = running_pid(file);
    CloseHandle(file);
    if (!disk_file) return "a device";
    if (!ours) return "a file of other content";
    // A "running" record of another process still there: a run still going.
    if (pid && *pid != GetCurrentProcessId() && *pid > 0 && !process_gone(static_cast<DWORD>(*pid))) {
        return kLiveRun + std::to_string(*pid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> record_path_from_environment() {
    const DWORD size = GetEnvironmentVariableW(L"QUORCAP_RECORD", nullptr, 0);
    // Asked with no buffer, the call returns the size needed including the terminator, so 0 or 1
    // means the variable is unset or empty.
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"QUORCAP_RECORD", value.data(), size);
    // A length at or above the buffer size means the value grew between the two calls; that case
    // also gives nullopt.
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return to_utf8(value);
}

RecordWrite replace_record(const std::string& path, std::string_view text, std::string_view own_start) {
    const std::wstring target = from_utf8(path);
    if (const auto there = not_replaceable(target, own_start)) {
        // A live_run outcome carries only the pid text after kLiveRun; every other refusal carries
        // not_replaceable's phrase.
        if (there->starts_with(kLiveRun)) return {RecordWrite::Outcome::live_run, there->substr(kLiveRun.size())};
        return {RecordWrite::Outcome::not_ours, *there};
    }
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Up to 16 random names are tried. Only a name clash (ERROR_FILE_EXISTS) leads to another try;
    // any other failure stops at once.
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = joined(folder_of(target), std::wstring(kTemporaryPrefix) + std::to_wstring(GetCurrentProcessId()) +
                                                  L"." + random_hex() + std::wstring(kTemporarySuffix));
        // A new file or nothing: CREATE_NEW refuses whatever is at the name, a link included.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return {RecordWrite::Outcome::failed, error_text("cannot create the temporary file")};
    std::string problem;
    DWORD written = 0;
    // The data is flushed before the rename, and the rename is requested with
    // MOVEFILE_WRITE_THROUGH, so that a partly written temporary is not put in place.
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
        problem = error_text("cannot write the temporary file");
    } else if (!FlushFileBuffers(file)) {
        problem = error_text("cannot flush the temporary file");
    }
    CloseHandle(file);
    if (problem.empty() &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        problem = error_text("cannot rename it into place");
    }
    // Success returns a default RecordWrite; on any failure the temporary is deleted.
    if (problem.empty()) return {};
    DeleteFileW(temporary.c_str());
    return {RecordWrite::Outcome::failed, problem};
}

// Searches the target's folder for names shaped like the temporaries. Each match is deleted only
// if it is a plain disk file, the process named in it has ended, and the file is empty or starts
// with own_start.
void remove_stale_record_temporaries(const std::string& path, std::string_view own_start) {
    const std::wstring folder = folder_of(from_utf8(path));
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileW(joined(folder, std::wstring(kTemporaryPrefix) + L"*" + std::wstring(kTemporarySuffix)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name = found.cFileName;
        if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) continue;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        const std::wstring_view middle =
            name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
        const auto dot = middle.find(L'.');
        // The middle must be a pid of 1 to 9 digits, a dot, and exactly 16 more characters; with
        // at most nine digits, stoul stays within DWORD range. For example,
        // ".quorcap-record.4120.<16 hex>.tmp" yields pid 4120.
        if (dot == 0 || dot == std::wstring_view::npos || middle.size() - dot - 1 != 16 || dot > 9) continue;
        const std::wstring pid_text(middle.substr(0, dot));
        if (pid_text.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        // A process that still runs may be writing it: left alone.
        if (!process_gone(static_cast<DWORD>(std::stoul(pid_text)))) continue;
        const std::wstring full = joined(folder, name);
        const HANDLE file = open_own_file(full);
        if (file == INVALID_HANDLE_VALUE) continue;
        // Empty counts as ours here, because a temporary can be left empty when its writer ended
        // before writing.
        const bool ours = GetFileType(file) == FILE_TYPE_DISK && starts_with_own(file, own_start, true);
        CloseHandle(file);
        if (ours) DeleteFileW(full.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The temporary name is built from this process's id and a fresh random part, and the record text
// is split around the exit status. All conversion and string building happens now, so the later
// write only joins three strings.
PreparedRecord prepare_record(const std::string& path, std::string before_status, std::string after_status,
                              std::string_view own_start) {
    return {path,
            to_utf8(joined(folder_of(from_utf8(path)), std::wstring(kTemporaryPrefix) +
                                                           std::to_wstring(GetCurrentProcessId()) + L"." + random_hex() +
                                                           std::wstring(kTemporarySuffix))),
            std::move(before_status), std::move(after_status), std::string(own_start)};
}

// Any exception is caught and dropped, so failures end silently. Unlike replace_record, it makes a
// single attempt at the fixed temporary name and does not flush before the rename.
void write_prepared_record(const PreparedRecord& record, int exit_status) noexcept {
    try {
        // The control handler runs on a thread of its own: it checks as replace_record does.
        if (not_replaceable(from_utf8(record.path), record.own_start)) return;
        const std::wstring temporary = from_utf8(record.temporary);
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        const std::string text = record.before_status + std::to_string(exit_status) + record.after_status;
        DWORD written = 0;
        const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                           written == text.size();
        CloseHandle(file);
        if (!whole || !MoveFileExW(temporary.c_str(), from_utf8(record.path).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            DeleteFileW(temporary.c_str());
        }
    } catch (...) {
        // Nothing to say it with.
    }
}

// Windows has no per-process descriptor limit to run short of.
void keep_a_descriptor_for_records() {}

std::int64_t process_id() { return GetCurrentProcessId(); }

}  // namespace quorcap::platform
