#pragma once

#include <string>

namespace quorcap::platform {

struct OutputFolder {
    std::string folder;       // absolute: a relative path is taken from the current folder
    std::string relative_to;  // that current folder, for a relative path; else empty
    std::string problem;      // "does not exist", "is not a folder", "cannot be written (...)"; empty if usable
};

OutputFolder inspect_output_folder(const std::string& path);

}  // namespace quorcap::platform
