#pragma once

#include <mutex>
#include <string>

namespace quorcap::sim {

// Appends "<milliseconds since 1970> <text>" lines to a file; does nothing without a path.
class CallLog {
public:
    void open(std::string path) { path_ = std::move(path); }
    void write(const std::string& text);

private:
    std::mutex mutex_;
    std::string path_;
};

}  // namespace quorcap::sim
