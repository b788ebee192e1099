#pragma once

// An install of its own for the end-to-end tests of the card library and its
// lock: bin/ with a copy of the program, lib/, a working folder and a folder
// named on the search path, each empty until a case fills it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"
#include "wall_clock.h"

namespace quorcap::test {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr const char* kProgram = "quorcap.exe";
inline constexpr const char* kLibrary = "Velmor_ADCardx64.dll";
inline constexpr const char* kPartialLibrary = "quorcap_partial_card.dll";
inline constexpr const char* kPlainLibrary = "quorcap_plain_card.dll";
inline constexpr const char* kSearchPath = "PATH";
#else
inline constexpr const char* kProgram = "quorcap";
inline constexpr const char* kLibrary = "libVelmor_ADCardx64.so";
inline constexpr const char* kPartialLibrary = "quorcap_partial_card.so";
inline constexpr const char* kPlainLibrary = "quorcap_plain_card.so";
inline constexpr const char* kUnresolvedLibrary = "quorcap_unresolved_card.so";
inline constexpr const char* kSearchPath = "LD_LIBRARY_PATH";
#endif

inline std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

class Station {
public:
    Station() {
        for (const char* folder : {"bin", "lib", "work", "searched"}) fs::create_directories(temp / folder);
        fs::copy_file(fs::path(build_folder()) / kProgram, temp / "bin" / kProgram);
    }
    // A file from the build folder, under the card library's name, in `folder`.
    void place(const char* built, const char* folder) const {
        fs::copy_file(fs::path(build_folder()) / built, temp / folder / kLibrary);
    }
    void place_text(const char* folder) const { std::ofstream(temp / folder / kLibrary) << "not a library\n"; }

    ProcessResult run(const std::vector<std::string>& args, Environment env = {}) const {
        return ChildProcess(program(), args, with_defaults(std::move(env)), (temp / "work").string()).wait();
    }
    std::string program() const { return (temp / "bin" / kProgram).string(); }
    fs::path folder(const char* name) const { return temp / name; }
    std::vector<std::string> capture_args(std::int64_t start) const {
        return {std::to_string(start), "1", "2", "1", "1", "0", "1", "0", (temp / "work" / "cap").string()};
    }
    Environment with_defaults(Environment env) const {
        env.emplace_back("TZ", "UTC0");
        env.emplace_back("QUORCAP_SIM_PACE", "off");
        return env;
    }

private:
    TempDir temp{"quorcap-card"};
};

}  // namespace quorcap::test
