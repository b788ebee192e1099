#include <windows.h>

#include "platform/shared_library.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// A module's file name, however long.
std::wstring module_file_name(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

// The long form of a path (a program started by its 8.3 name gives one).
std::wstring long_path(const std::wstring& path) {
    const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring result(size, L'\0');
    const DWORD n = GetLongPathNameW(path.c_str(), result.data(), size);
    if (n == 0 || n >= size) return path;
    result.resize(n);
    return result;
}

std::string error_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("error") : to_utf8(text)) + " (" + std::to_string(error) + ")";
}

}  // namespace

std::vector<std::string> card_library_candidates() {
    const std::wstring program = long_path(module_file_name(nullptr));
    const auto slash = program.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return {to_utf8(program.substr(0, slash + 1)) + "Velmor_ADCardx64.dll"};
}

bool file_exists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(to_utf16(path, CP_UTF8).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

LoadedLibrary load_library(const std::string& full_path) {
    LoadedLibrary loaded;
    // The library's own dependencies from its folder or System32 only, never
    // the working folder or PATH.
    HMODULE module = LoadLibraryExW(to_utf16(full_path, CP_UTF8).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        loaded.error = error_text(GetLastError());
        return loaded;
    }
    loaded.handle = module;
    const std::wstring name = long_path(module_file_name(module));
    loaded.path = name.empty() ? full_path : to_utf8(name);
    return loaded;
}

LibraryFunction library_function(void* handle, const char* name) {
    return reinterpret_cast<LibraryFunction>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace quorcap::platform
