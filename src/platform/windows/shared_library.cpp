#include <windows.h>

#include <cstddef>
#include <optional>

#include "platform/shared_library.h"
#include "platform/windows/console_text.h"
#include "platform/windows/pe_imports.h"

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

// A program started by its 8.3 name gives its path in that short form.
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

std::wstring folder_of(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring system_folder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(folder, n) + L"\\" : std::wstring();
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::vector<std::string>> imports_of_file(const std::wstring& path) {
    constexpr LONGLONG kLargest = 256 << 20;  // no card library or DLL of its is larger
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    std::vector<std::byte> bytes;
    if (GetFileSizeEx(file, &size) && size.QuadPart <= kLargest) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
        bytes.resize(read);
    }
    CloseHandle(file);
    return pe_imported_dlls(bytes);
}

// The DLLs under the library that the load could not find, at any level down
// to kDependencyDepth: the only places searched are its own folder and System32.
std::vector<MissingDependency> missing_dependencies(const std::wstring& library) {
    const auto imports = imports_of_file(library);
    if (!imports) return {};
    const std::wstring beside = folder_of(library);
    const std::wstring system = system_folder();
    const auto place = [&](const std::string& name) {
        const std::wstring wide = to_utf16(name, CP_ACP);
        if (!system.empty() && is_file(system + wide)) return DllPlace::system;
        return is_file(beside + wide) ? DllPlace::beside : DllPlace::nowhere;
    };
    const auto imports_below = [&](const std::string& name) { return imports_of_file(beside + to_utf16(name, CP_ACP)); };
    std::vector<MissingDependency> missing;
    for (auto& dll : missing_dlls(*imports, place, imports_below)) missing.push_back({dll.dll, dll.needed_by});
    return missing;
}

// Every later load in this process, the card library's own LoadLibrary calls
// included, searches the program's folder, System32 and added folders only:
// never the working folder (the output folder, writable by the run's account)
// nor PATH. SetDllDirectoryW(L"") takes the working folder out of the standard
// search should the first call fail (a system without it).
void restrict_dll_search() {
    static const bool done = [] {
        SetDllDirectoryW(L"");
        return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != FALSE;
    }();
    (void)done;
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
    restrict_dll_search();
    const std::wstring wide_path = to_utf16(full_path, CP_UTF8);
    // The library's own dependencies from its folder or System32 only, never
    // the working folder or PATH.
    HMODULE module =
        LoadLibraryExW(wide_path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        loaded.error = error_text(error);
        if (error == ERROR_MOD_NOT_FOUND) loaded.missing_dependencies = missing_dependencies(wide_path);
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
