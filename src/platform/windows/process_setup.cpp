#include <windows.h>

#include <string>
#include <string_view>

#include "platform/process_setup.h"
#include "platform/windows/code_page.h"
#include "platform/windows/command_line.h"
#include "platform/windows/path_rules.h"

namespace quorcap::platform {
namespace {

// The argument as Unicode; empty when the runtime's wide parse does not match `main`'s.
std::wstring wide_argument(int argc, int index) {
    const auto arguments = runtime_arguments();
    if (static_cast<int>(arguments.size()) != argc || index >= argc) return {};
    return arguments[static_cast<std::size_t>(index)];
}

}  // namespace

void reopen_closed_standard_streams() {}

void share_one_allocator_arena() {}

std::string argument_lost_characters(int argc, const char* const*, int index) {
    const std::wstring wide = wide_argument(argc, index);
    if (fits_code_page(wide, GetACP())) return {};
    return "has characters that this station's code page (" + std::to_string(GetACP()) +
           ") cannot hold; they would reach the card library as '?' or a look-alike";
}

std::string forbidden_path_argument(int argc, const char* const* argv, int index) {
    std::wstring wide = wide_argument(argc, index);
    if (wide.empty() && index < argc) {
        // Read through the code page: a GBK trail byte may be 0x7C, '|'.
        const std::string_view narrow = argv[index];
        wide.resize(narrow.size());
        const int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(),
                                          static_cast<int>(wide.size()));
        wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const std::string characters = forbidden_path_characters(wide);
    return characters.empty() ? forbidden_path_name(wide) : characters;
}

void raise_priority_for_run() {
    // A scheduled task starts below normal; the card library's storing threads
    // and the start wait would then yield to every normal program.
    const DWORD now = GetPriorityClass(GetCurrentProcess());
    if (now == IDLE_PRIORITY_CLASS || now == BELOW_NORMAL_PRIORITY_CLASS || now == NORMAL_PRIORITY_CLASS) {
        SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    }
}

}  // namespace quorcap::platform
