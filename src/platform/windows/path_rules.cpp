#include "platform/windows/path_rules.h"

namespace quorcap::platform {
namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Where a drive's colon may stand: "C:" or "\\?\C:".
bool is_drive_colon(std::wstring_view path, std::size_t at) {
    std::size_t drive = 1;
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) drive = 5;
    return at == drive && is_drive_letter(path[at - 1]);
}

std::string describe(wchar_t c) {
    if (c < 0x20) return "the control character " + std::to_string(static_cast<int>(c));
    return std::string("'") + static_cast<char>(c) + "'";
}

}  // namespace

std::string forbidden_path_characters(std::wstring_view path) {
    for (std::size_t at = 0; at < path.size(); ++at) {
        const wchar_t c = path[at];
        const bool forbidden = c < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'*' ||
                               (c == L'?' && !(at == 2 && path.starts_with(L"\\\\?\\"))) ||
                               (c == L':' && !is_drive_colon(path, at));
        if (!forbidden) continue;
        std::string why = "holds " + describe(c) + ", which Windows does not allow in a file name";
        if (c == L'"' && at + 1 == path.size()) {
            why += " (the trailing-backslash trap: a quoted path ending in a backslash, \"C:\\cap dir\\\", "
                   "loses its closing quotation mark to that backslash; leave the backslash off or double it)";
        }
        return why;
    }
    return {};
}

}  // namespace quorcap::platform
