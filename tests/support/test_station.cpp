#include "test_station.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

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

}  // namespace

std::string station_program(const std::string& bin, const std::string& program, const std::string& library) {
    static const TempDir station("quorcap-station");
    static const std::string placed = [&] {
        place(std::filesystem::path(bin) / library, station / library);
        place(std::filesystem::path(bin) / program, station / program);
        return (station / program).string();
    }();
    return placed;
}

}  // namespace quorcap::test
