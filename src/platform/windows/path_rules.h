#pragma once

#include <string>
#include <string_view>

namespace quorcap::platform {

// Why Windows could never create a file at `path`, completing "the output path
// ..."; empty when nothing in it is forbidden. Forbidden: control characters,
// < > " | ? * and a colon other than a drive's ("C:") or in a \\?\ prefix.
std::string forbidden_path_characters(std::wstring_view path);

// Why Windows could never create a file under the name that ends `path`,
// completing "the output path ..."; empty when it can. Refused: a last part that
// ends in a space or a dot (Windows drops them) or is a device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9), with or without an extension.
std::string forbidden_path_name(std::wstring_view path);

}  // namespace quorcap::platform
