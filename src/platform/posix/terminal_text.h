#pragma once

#include <string>
#include <string_view>

namespace quorcap::platform {

// `text`, in the character set `from` (an iconv name), converted for the
// terminal: to the character set of the user's locale (LC_ALL, LC_CTYPE, LANG),
// or to UTF-8 where the locale names none. Empty when it cannot be converted.
std::string to_terminal_charset(std::string_view text, const char* from);

}  // namespace quorcap::platform
