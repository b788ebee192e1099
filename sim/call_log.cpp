#include "call_log.h"

#include <chrono>
#include <cstdio>

namespace quorcap::sim {

void CallLog::write(const std::string& text) {
    using namespace std::chrono;
    const long long now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    if (path_.empty()) return;
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    if (file == nullptr) return;
    std::fprintf(file, "%lld %s\n", now, text.c_str());
    std::fclose(file);
}

}  // namespace quorcap::sim
