#pragma once

#include <cstddef>
#include <functional>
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

// As the card library's load searches.
enum class DllPlace { system, beside, nowhere };

// `needed_by` empty: the card library itself.
struct MissingDll {
    std::string dll;
    std::string needed_by;
    bool operator==(const MissingDll&) const = default;
};

// How deep below the card library the walk reads import tables.
inline constexpr int kDependencyDepth = 4;

// The DLLs that cannot be found under a library whose imports are `imports`,
// read down to `max_depth` levels: `place` says where a name is found, and
// `imports_of` reads the imports of one found beside the library (nullopt: not
// readable, not walked). System DLLs are not walked into; each DLL (in any
// letter case) is read once. In the order met, level by level.
std::vector<MissingDll> missing_dlls(const std::vector<std::string>& imports,
                                     const std::function<DllPlace(const std::string&)>& place,
                                     const std::function<std::optional<std::vector<std::string>>(const std::string&)>& imports_of,
                                     int max_depth = kDependencyDepth);

}  // namespace quorcap::platform
