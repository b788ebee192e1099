/*
 * Checks a Windows output path for what would keep a file from being created under it, and returns
 * a reason phrase, or an empty string when nothing is wrong. forbidden_path_characters scans every
 * character and stops at the first one that is not allowed. forbidden_path_name looks only at the
 * part after the last slash or backslash, and refuses a trailing space or dot and the reserved
 * device names. Both phrases are worded to complete a sentence about the output path.
 */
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

std::wstring_view last_part(std::wstring_view path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// CON, NUL, COM1 ... name a device, in any folder and with any extension.
bool is_device_name(std::wstring_view part) {
    // The stem is the text before the first dot, with trailing spaces dropped, so "nul.txt" tests
    // as NUL and "CON .txt" as CON.
    std::wstring stem(part.substr(0, part.find(L'.')));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    if (stem.size() != 4 || (!stem.starts_with(L"COM") && !stem.starts_with(L"LPT"))) return false;
    const wchar_t n = stem[3];
    // The fourth character may be a digit 1 to 9 or a superscript one, two or three, so "COM1" and
    // "lpt3" count but "COM0" does not.
    return (n >= L'1' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
}

std::string to_ascii(std::wstring_view text) {
    std::string narrow;
    for (const wchar_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

}  // namespace

std::string forbidden_path_name(std::wstring_view path) {
    const std::wstring_view part = last_part(path);
    // A path ending in a slash or backslash has an empty last part, which passes this check.
    if (part.empty()) return {};
    if (part.back() == L' ' || part.back() == L'.') {
        return std::string("ends in ") + (part.back() == L' ' ? "a space" : "a dot") +
               ", which Windows drops from a file name: the recording would not have the name given; leave it off";
    }
    if (is_device_name(part)) {
        return "ends in " + to_ascii(part) +
               ", a device name that Windows reserves in every folder and with any extension; choose another name";
    }
    return {};
}

std::string forbidden_path_characters(std::wstring_view path) {
    for (std::size_t at = 0; at < path.size(); ++at) {
        const wchar_t c = path[at];
        const bool forbidden = c < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'*' ||
                               (c == L'?' && !(at == 2 && path.starts_with(L"\\\\?\\"))) ||
                               (c == L':' && !is_drive_colon(path, at));
        if (!forbidden) continue;
        std::string why = "holds " + describe(c) + ", which Windows does not allow in a file name";
        // The extra hint is added only when the double quote is the very last character, which is
        // where a quoted argument ending in a backslash leaves it.
        if (c == L'"' && at + 1 == path.size()) {
            why += " (the trailing-backslash trap: a quoted path ending in a backslash, \"C:\\cap dir\\\", "
                   "loses its closing quotation mark to that backslash; leave the backslash off or double it)";
        }
        return why;
    }
    return {};
}

}  // namespace quorcap::platform
