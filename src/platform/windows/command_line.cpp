/*
 * Builds the run's wide argument list. runtime_arguments asks msvcrt's __wgetmainargs for the same
 * argv that main received, and parses GetCommandLineW through split_command_line only when that
 * call fails or gives no array. The splitter walks the line once with a single index, reading the
 * program name under its simpler rules and then each later argument.
 */
#include "platform/windows/command_line.h"

#include <windows.h>

// msvcrt's start-up parse, the one behind main's argv.
struct QuorcapStartupInfo {
    int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                            int expand_wildcards, QuorcapStartupInfo* info);

namespace quorcap::platform {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    std::size_t at = 0;

    // The program name: no escapes, a quotation mark only groups.
    std::wstring program;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const wchar_t c = line[at];
        if (c == L'"') {
            // The mark itself is dropped, so the name "a b"c becomes a bc.
            quoted = !quoted;
        } else if (!quoted && is_blank(c)) {
            break;
        } else {
            program.push_back(c);
        }
    }
    arguments.push_back(std::move(program));

    // Blanks are skipped before the end check, so trailing blanks add no empty argument.
    while (true) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at == line.size()) break;
        std::wstring argument;
        quoted = false;
        while (at < line.size() && (quoted || !is_blank(line[at]))) {
            std::size_t backslashes = 0;
            // A run of backslashes is counted first, since its meaning depends on whether a mark
            // follows it.
            while (at < line.size() && line[at] == L'\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == L'"') {
                // Three backslashes and a mark give one backslash and a literal mark; two give one
                // backslash and a toggle.
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument.push_back(L'"');
                } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                    argument.push_back(L'"');  // "" inside a group
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                // Backslashes not followed by a mark stay literal, so a\\b is kept whole.
                argument.append(backslashes, L'\\');
                // The blank test is repeated so that a blank ending the argument is left for the
                // skipping loop.
                if (at < line.size() && (quoted || !is_blank(line[at]))) argument.push_back(line[at++]);
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<std::wstring> runtime_arguments() {
    int argc = 0;
    wchar_t** argv = nullptr;
    wchar_t** env = nullptr;
    QuorcapStartupInfo info{0};
    // No wildcard expansion: main's argv is not expanded either (MinGW's default).
    if (__wgetmainargs(&argc, &argv, &env, 0, &info) < 0 || argv == nullptr) {
        return split_command_line(GetCommandLineW());
    }
    return std::vector<std::wstring>(argv, argv + argc);
}

}  // namespace quorcap::platform
