// The card library as the built program finds it: only in its own folder (Linux:
// then ../lib), never in the working folder or on a search path; what it says
// when the library is missing or incomplete; and one run per card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "temp_dir.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

#ifdef _WIN32
constexpr const char* kProgram = "quorcap.exe";
constexpr const char* kLibrary = "Velmor_ADCardx64.dll";
constexpr const char* kPartialLibrary = "quorcap_partial_card.dll";
constexpr const char* kSearchPath = "PATH";
#else
constexpr const char* kProgram = "quorcap";
constexpr const char* kLibrary = "libVelmor_ADCardx64.so";
constexpr const char* kPartialLibrary = "quorcap_partial_card.so";
constexpr const char* kSearchPath = "LD_LIBRARY_PATH";
#endif

std::int64_t now_seconds() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

// An install of its own: bin/ with a copy of the program, lib/, a working
// folder and a folder named on the search path, each empty until a case fills it.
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

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

struct LoaderCase {
    const char* name;
    const char* built;   // the file placed under the card library's name; null: a text file
    const char* folder;  // bin, lib, work or searched
    bool runs;
    const char* says;    // in the one stderr line when refused
};

class CardLibraryLoad : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(CardLibraryLoad, OnlyFromTheProgramsFolder) {
    const LoaderCase& c = GetParam();
    Station station;
    if (c.built != nullptr) station.place(c.built, c.folder);
    else station.place_text(c.folder);
    // The search path names only that folder: system libraries are found without it.
    const auto result = station.run(station.capture_args(0), {{kSearchPath, station.folder("searched").string()}});

    if (c.runs) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.err.find("quorcap-simulated-card"), std::string::npos) << result.err;
        EXPECT_TRUE(fs::exists(station.folder("work") / "cap_ch0.sigmf-data"));
        return;
    }
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("quorcap: cannot load the card library ", 0), 0u) << result.err;
    // The path where the library was expected, in this station's bin folder.
    EXPECT_NE(result.err.find(station.folder("bin").filename().string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(kLibrary), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("quorcap-simulated-card"), std::string::npos) << result.err;
}

const LoaderCase kLoaderCases[] = {
    {"beside_the_program", kLibrary, "bin", true, ""},
#ifndef _WIN32
    {"in_the_installed_lib_folder", kLibrary, "lib", true, ""},
#endif
    {"only_in_the_working_folder", kLibrary, "work", false, "no such file"},
    {"only_on_the_search_path", kLibrary, "searched", false, "no such file"},
    {"not_a_library", nullptr, "bin", false, "replace it"},
    {"lacking_a_function", kPartialLibrary, "bin", false, "it has no function apply_datas_c"},
};

INSTANTIATE_TEST_SUITE_P(Placements, CardLibraryLoad, ::testing::ValuesIn(kLoaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Scripts and the fleet's pre-flight rely on this: no arguments, the library
// loads, exit 1 and nothing said; no library, the one line.
TEST(NoArguments, ExitOneSilentlyWhenTheCardLibraryLoads) {
    Station station;
    station.place(kLibrary, "bin");
    const auto result = station.run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(NoArguments, NameTheMissingCardLibrary) {
    Station station;
    const auto result = station.run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("quorcap: cannot load the card library ", 0), 0u) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
}

// Two runs on one card: the second is refused before it calls the card at all.
TEST(OneRunPerCard, SecondRunIsRefusedBeforeItOpensTheCard) {
    Station station;
    station.place(kLibrary, "bin");
    const fs::path first_log = station.folder("work") / "first.log";
    const fs::path second_log = station.folder("work") / "second.log";
    const auto start = now_seconds() + 60;
    ChildProcess first(station.program(), station.capture_args(start),
                       station.with_defaults({{"QUORCAP_SIM_LOG", first_log.string()}}));
    ASSERT_TRUE(wait_for_call(first_log, "c_createdevice"));

    const auto second = station.run(station.capture_args(start), {{"QUORCAP_SIM_LOG", second_log.string()}});
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(line_count(second.err), 1u) << second.err;
#ifdef _WIN32
    const std::regex refusal("^quorcap: another quorcap run holds the card .*; refused, the card was not opened\r?\n$");
#else
    const std::regex refusal("^quorcap: another quorcap run \\(process [1-9][0-9]*\\) holds the card .*; refused, the card was not opened\n$");
#endif
    EXPECT_TRUE(std::regex_search(second.err, refusal)) << second.err;
    EXPECT_TRUE(read_call_log(second_log).empty());
}

#ifdef _WIN32
// Windows names one file in any letter case: the same install, the same card.
TEST(OneRunPerCard, SameInstallSpelledInAnotherCaseIsRefused) {
    Station station;
    station.place(kLibrary, "bin");
    const fs::path log = station.folder("work") / "first.log";
    const auto start = now_seconds() + 60;
    ChildProcess first(station.program(), station.capture_args(start),
                       station.with_defaults({{"QUORCAP_SIM_LOG", log.string()}}));
    ASSERT_TRUE(wait_for_call(log, "c_createdevice"));

    std::string shouted = station.program();
    std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto second = ChildProcess(shouted, station.capture_args(start), station.with_defaults({})).wait();
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("another quorcap run holds the card"), std::string::npos) << second.err;
}
#endif

// The fleet demo and the tests run several installs on one machine.
TEST(OneRunPerCard, AnotherInstallIsNotRefused) {
    Station station;
    station.place(kLibrary, "bin");
    const fs::path log = station.folder("work") / "first.log";
    ChildProcess first(station.program(), station.capture_args(now_seconds() + 60),
                       station.with_defaults({{"QUORCAP_SIM_LOG", log.string()}}));
    ASSERT_TRUE(wait_for_call(log, "c_createdevice"));

    Station other;
    other.place(kLibrary, "bin");
    const auto result = other.run(other.capture_args(0));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("another quorcap run"), std::string::npos) << result.err;
}

// The lock dies with its process: no stale lock to remove after kill -9.
TEST(OneRunPerCard, RunAfterAKilledRunStarts) {
    Station station;
    station.place(kLibrary, "bin");
    const fs::path log = station.folder("work") / "killed.log";
    {
        ChildProcess killed(station.program(), station.capture_args(now_seconds() + 60),
                            station.with_defaults({{"QUORCAP_SIM_LOG", log.string()}}));
        ASSERT_TRUE(wait_for_call(log, "c_createdevice"));
    }  // SIGKILL / TerminateProcess, then reaped
    const auto result = station.run(station.capture_args(0));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find(run::messages::kFinished) != std::string::npos, true) << result.out;
}

}  // namespace
}  // namespace quorcap::test
