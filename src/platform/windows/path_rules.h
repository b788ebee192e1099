#pragma once

#include <string>
#include <string_view>

namespace quorcap::platform {

// Why Windows could never create a file at `path`, completing "the output path
// ..."; empty when nothing in it is forbidden. Forbidden: control characters,
// < > " | ? * and a colon other than a drive's ("C:") or in a \\?\ prefix.
std::string forbidden_path_characters(std::wstring_view path);

}  // namespace quorcap::platform
