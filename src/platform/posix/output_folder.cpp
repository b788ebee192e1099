/*
 * Finds the folder an output path would be written into, made absolute against the current working
 * folder when relative. It then checks with stat and access that the folder exists, is a folder,
 * and can be written and entered; otherwise it leaves a short reason in problem.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_folder.h"

namespace quorcap::platform {
namespace {

std::string current_folder() {
    std::string buffer(4096, '\0');
    // An unreachable working folder, or one longer than 4096 bytes, falls back to ".".
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

}  // namespace

OutputFolder inspect_output_folder(const std::string& path) {
    OutputFolder out;
    const auto slash = path.find_last_of('/');
    // Examples: "out/a.bin" gives "out", "/a.bin" gives "/", and "a.bin" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (folder.front() == '/') {
        out.folder = folder;
    } else {
        out.relative_to = current_folder();
        out.folder = folder == "." ? out.relative_to : out.relative_to + "/" + folder;
    }

    struct stat info {};
    if (stat(out.folder.c_str(), &info) != 0) {
        out.problem = errno == ENOENT ? "does not exist" : std::string("cannot be reached (") + std::strerror(errno) + ")";
    } else if (!S_ISDIR(info.st_mode)) {
        out.problem = "is not a folder";
    } else if (access(out.folder.c_str(), W_OK | X_OK) != 0) {
        out.problem = std::string("cannot be written (") + std::strerror(errno) + ")";
    }
    return out;
}

}  // namespace quorcap::platform
