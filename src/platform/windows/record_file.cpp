#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/record_file.h"

namespace quorcap::platform {
namespace {

std::wstring from_utf8(const std::string& text) {
    if (text.empty()) return {};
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

std::string error_text(const char* step) { return std::string(step) + " (error " + std::to_string(GetLastError()) + ")"; }

}  // namespace

std::optional<std::string> record_path_from_environment() {
    const DWORD size = GetEnvironmentVariableW(L"QUORCAP_RECORD", nullptr, 0);
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"QUORCAP_RECORD", value.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return to_utf8(value);
}

std::string replace_file(const std::string& path, std::string_view text) {
    const std::wstring target = from_utf8(path);
    const std::wstring temporary = target + L".tmp-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return error_text("cannot create the temporary file");
    std::string problem;
    DWORD written = 0;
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
    if (!problem.empty()) DeleteFileW(temporary.c_str());
    return problem;
}

std::int64_t process_id() { return GetCurrentProcessId(); }

}  // namespace quorcap::platform
