#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorcap::platform {

// The DLL names in the import table of a PE image (an .exe or .dll file as it
// lies on disk), in table order; nullopt when the bytes are not a well-formed
// image. The file is untrusted: every offset and size is checked against the
// bytes given, and a table or name that runs past them makes the image
// malformed. Delay-loaded imports are not listed.
std::optional<std::vector<std::string>> pe_imported_dlls(std::span<const std::byte> image);

}  // namespace quorcap::platform
