/*
 * Inspects the folder an output path would be written into. It takes the part before the last
 * slash, anchors a relative folder to the current one, then checks through the wide API that the
 * folder exists, is a directory and lets a file be created. The result holds the folder as an
 * absolute text, the base used for a relative one, and a problem text that stays empty when every
 * check passes. Paths stay in the ANSI code page and are widened only for each system call.
 */
#include <windows.h>

#include <string>

#include "platform/output_folder.h"
#include "platform/windows/console_text.h"

namespace quorcap::platform {
namespace {

// The path comes in the station's code page, as the card library receives it;
// the checks use the wide functions, which alone are free of MAX_PATH where long
// paths are enabled.
std::wstring wide(const std::string& text) { return to_utf16(text, CP_ACP); }

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    // A failed size query gives an empty string instead of a negative length.
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(size, L'\0');
    const DWORD length = size > 0 ? GetCurrentDirectoryW(size, buffer.data()) : 0;
    // Falls back to "." when the folder cannot be read, or when it has grown between the two calls
    // and no longer fits the buffer.
    if (length == 0 || length >= size) return ".";
    buffer.resize(length);
    return narrow(buffer);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_absolute(const std::string& folder) {
    if (!folder.empty() && is_separator(folder[0])) return true;  // \\server\share, or \ on the current drive
    return folder.size() >= 3 && folder[1] == ':' && is_separator(folder[2]);
}

std::string reason(DWORD error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string out(text, length);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == '.')) out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

// Whether a file can be created there: ACLs decide, not the read-only attribute.
DWORD probe_write(const std::string& folder) {
    // The folder is never empty here, because the caller turns an empty folder into a backslash.
    const std::string separator = is_separator(folder.back()) ? "" : "\\";
    // The process id keeps two runs checking the same folder from using one probe name.
    const std::string probe = folder + separator + "quorcap-write-check-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    // CREATE_NEW never opens an existing file, and delete-on-close removes the probe as soon as
    // the handle closes.
    const HANDLE file = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
}

}  // namespace

OutputFolder inspect_output_folder(const std::string& path) {
    OutputFolder out;
    const auto slash = path.find_last_of("\\/");
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // The added backslash keeps these folders rooted, so is_absolute accepts them.
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder += '\\';  // \name, C:\name
    if (is_absolute(folder)) {
        out.folder = folder;
    } else {
        out.relative_to = current_folder();
        // For example, out\run.dat under C:\work gives the folder C:\work\out.
        out.folder = folder == "." ? out.relative_to : out.relative_to + "\\" + folder;
    }

    const DWORD attributes = GetFileAttributesW(wide(out.folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        out.problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? "does not exist"
                          : "cannot be reached (" + reason(error) + ")";
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        out.problem = "is not a folder";
    } else if (const DWORD error = probe_write(out.folder); error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) {
        out.problem = "cannot be written (" + reason(error) + ")";
    }
    return out;
}

}  // namespace quorcap::platform
