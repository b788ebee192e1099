#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quorcap::platform {

// Where the run record goes: the file QUORCAP_RECORD names, in the form that
// replace_file takes (POSIX: the bytes given; Windows: UTF-8). Nothing when the
// variable is unset or empty.
std::optional<std::string> record_path_from_environment();

// Writes `text` to a new file beside `path`, then renames it over `path`: a
// reader finds the former file or the whole new one, never a part. Empty on
// success; otherwise what went wrong, and no temporary file is left.
std::string replace_file(const std::string& path, std::string_view text);

// This process's id, as the system shows it.
std::int64_t process_id();

}  // namespace quorcap::platform
