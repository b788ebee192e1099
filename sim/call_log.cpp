/*
 * Appends one stamped line per call, reopening and closing the file each time so each line is
 * flushed before write returns; the mutex keeps lines from interleaving.
 */
#include "call_log.h"

#include <cstdio>

#include "report.h"

namespace quorcap::sim {

void CallLog::write(const std::string& text) {
    const long long now = wall_clock_ms();
    std::lock_guard lock(mutex_);
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (file == nullptr) return;
    std::fprintf(file, "%lld %s\n", now, text.c_str());
    std::fclose(file);
}

}  // namespace quorcap::sim
