#include "platform/posix/terminal_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace quorcap::platform {
namespace {

// Read from the environment once, without changing the process's own locale.
const std::string& terminal_charset() {
    static const std::string charset = [] {
        std::string name;
        if (const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0)); user != nullptr) {
            name = nl_langinfo_l(CODESET, user);
            freelocale(user);
        }
        // The C locale's "ANSI_X3.4-1968" says nothing about the terminal.
        return name.empty() || name == "ANSI_X3.4-1968" ? std::string("UTF-8") : name;
    }();
    return charset;
}

}  // namespace

std::string to_terminal_charset(std::string_view text, const char* from) {
    if (text.empty()) return {};
    iconv_t cd = iconv_open(terminal_charset().c_str(), from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in(text);
    std::string out(text.size() * 4 + 16, '\0');  // no character set here needs more than 4 bytes per input byte
    char* in_ptr = in.data();
    size_t in_left = in.size();
    char* out_ptr = out.data();
    size_t out_left = out.size();
    const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace quorcap::platform
