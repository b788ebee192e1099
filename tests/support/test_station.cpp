#include "test_station.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/card_lock.h"
#include "temp_dir.h"

namespace quorcap::test {
namespace {

void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code linked;
    std::filesystem::create_hard_link(from, to, linked);
    if (!linked) return;
    // Another file system, or one without hard links.
    std::error_code copied;
    std::filesystem::copy_file(from, to, copied);
    if (copied) throw std::runtime_error("cannot place " + from.string() + " in " + to.string() + ": " + copied.message());
}

// The lock files the station's runs leave (POSIX; a Windows lock is a mutex,
// gone with its last holder). They do no harm, but one per test process would pile up.
class LockFiles {
public:
    void add(const std::filesystem::path& library) {
        std::error_code ignored;
        const auto name = "quorcap-card-" + platform::card_lock_key(std::filesystem::canonical(library, ignored).string()) + ".lock";
        for (const char* folder : {"/run/lock", "/tmp"}) paths_.push_back(std::filesystem::path(folder) / name);
    }
    ~LockFiles() {
        std::error_code ignored;
        for (const auto& path : paths_) std::filesystem::remove(path, ignored);
    }

private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace

std::string station_program(const std::string& bin, const std::string& program, const std::string& library) {
    static const TempDir station("quorcap-station");
    static LockFiles locks;
    static const std::string placed = [&] {
        place(std::filesystem::path(bin) / library, station / library);
        locks.add(station / library);
        place(std::filesystem::path(bin) / program, station / program);
        return (station / program).string();
    }();
    return placed;
}

}  // namespace quorcap::test
