#pragma once

#include <string>

namespace quorcap::platform {

// The folder that the card library will create a recording's files in, given
// the output path, and why it may not be able to.
struct OutputFolder {
    std::string folder;       // absolute: a relative path is taken from the current folder
    std::string relative_to;  // that current folder, for a relative path; else empty
    std::string problem;      // "does not exist", "is not a folder", "cannot be written (...)"; empty if usable
};

OutputFolder inspect_output_folder(const std::string& path);

}  // namespace quorcap::platform
