#include <algorithm>
#include <vector>

#include "platform/record_file.h"

namespace quorcap::platform {

bool stream_holds(std::FILE* stream, std::string_view marker) {
    if (marker.empty()) return true;
    // Each read is searched together with the tail of the one before, so that a
    // marker across two reads is found.
    std::vector<char> buffer(marker.size() - 1 + 65536);
    std::size_t kept = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, stream);
        if (got == 0) return false;
        const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(kept + got);
        if (std::search(buffer.begin(), end, marker.begin(), marker.end()) != end) return true;
        kept = std::min(kept + got, marker.size() - 1);
        std::copy(end - static_cast<std::ptrdiff_t>(kept), end, buffer.begin());
    }
}

}  // namespace quorcap::platform
