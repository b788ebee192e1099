#include <windows.h>

#include <string>
#include <string_view>

#include "platform/process_setup.h"

namespace quorcap::platform {
namespace {

using CommandLineToArgvWFn = LPWSTR*(WINAPI*)(LPCWSTR, int*);

// The arguments as Unicode, split by CommandLineToArgvW. Loaded when needed, so
// that quorcap.exe imports nothing beyond KERNEL32 and the C runtime.
std::wstring wide_argument(int argc, int index) {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return {};
    std::wstring argument;
    const auto split = reinterpret_cast<CommandLineToArgvWFn>(
        reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")));
    int count = 0;
    LPWSTR* arguments = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
    if (arguments != nullptr && count == argc) argument = arguments[index];
    if (arguments != nullptr) LocalFree(arguments);
    FreeLibrary(shell);
    return argument;
}

}  // namespace

void reopen_closed_standard_streams() {}

std::string argument_lost_characters(int argc, const char* const*, int index) {
    const std::wstring wide = wide_argument(argc, index);
    if (wide.empty()) return {};
    BOOL lost = FALSE;
    const int size = static_cast<int>(wide.size());
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &lost) > 0 &&
        !lost) {
        return {};
    }
    return "has characters that this station's code page (" + std::to_string(GetACP()) +
           ") cannot hold; they would reach the card library as '?' or a look-alike";
}

}  // namespace quorcap::platform
