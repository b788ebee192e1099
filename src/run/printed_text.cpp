/*
 * Escapes a path's control bytes so that it prints inside one warning line.
 */
#include "run/printed_text.h"

#include <cstdio>

namespace quorcap::run {

std::string printed_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F) {
            char escape[5];
            // Four characters and the terminator fill the five-byte buffer: byte 0x1B prints as
            // \x1B.
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += byte;
        }
    }
    return out;
}

}  // namespace quorcap::run
