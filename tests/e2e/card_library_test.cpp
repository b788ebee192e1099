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
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "install_station.h"
#include "run/messages.h"
#include "run/run_record.h"
#include "run_output.h"
#include "second_run.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct LoaderCase {
    const char* name;
    const char* built;   // the file placed under the card library's name; null: a text file
    const char* folder;  // bin, lib, work or searched
    bool runs;
    const char* says;    // in the one stderr line when refused
    const char* also_built = nullptr;   // a second file under the card library's name
    const char* also_folder = nullptr;  // and where it is placed
};

class CardLibraryLoad : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(CardLibraryLoad, OnlyFromTheProgramsFolder) {
    const LoaderCase& c = GetParam();
    Station station;
    if (c.built != nullptr) station.place(c.built, c.folder);
    else station.place_text(c.folder);
    if (c.also_built != nullptr) station.place(c.also_built, c.also_folder);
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
    // The first place that has it wins: an incomplete one in lib/ is never looked at.
    {"beside_the_program_before_the_lib_folder", kLibrary, "bin", true, "", kPartialLibrary, "lib"},
    // Every symbol bound at the load: refused at the start, not when it arms.
    {"calling_a_function_no_library_has", kUnresolvedLibrary, "bin", false, "quorcap_test_function_nowhere"},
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

// What a card library prints while it loads is its own text, sent before the
// program's: the check that it loads is the exit status and standard error.
TEST(NoArguments, CardLibraryTextComesOutAtTheLoad) {
    Station station;
    station.place(kPlainLibrary, "bin");
    const auto result = station.run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.rfind("plain card library loaded", 0), 0u) << result.out;
}

// A record left by an earlier completed run is not taken for this one's.
TEST(MissingCardLibrary, ReplacesAnEarlierRunsRecord) {
    Station station;
    const fs::path record = station.folder("work") / "run.json";
    {
        run::RunRecord earlier;
        earlier.outcome = run::Outcome::completed;
        earlier.exit_status = 0;
        std::ofstream(record, std::ios::binary) << run::record_json(earlier);
    }
    const auto result = station.run(station.capture_args(0), {{"QUORCAP_RECORD", record.string()}});
    EXPECT_EQ(result.exit_code, 1);
    std::ifstream in(record, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("\"outcome\": \"library_unusable\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"exit_status\": 1,"), std::string::npos) << written;
    EXPECT_NE(written.find("\"cannot load the card library "), std::string::npos) << written;
}

TEST(NoArguments, NameTheMissingCardLibrary) {
    Station station;
    const auto result = station.run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("quorcap: cannot load the card library ", 0), 0u) << result.err;
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
}

#ifndef _WIN32
// Started from memory, the program has no folder of its own: it says so rather
// than looking for the library at the root of the file system.
TEST(CardLibraryLoad, ProgramStartedFromMemoryIsRefused) {
    Station station;
    station.place(kLibrary, "bin");
    const int image = memfd_create("quorcap", 0);
    ASSERT_GE(image, 0);
    {
        std::ifstream program(station.program(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
        ASSERT_EQ(write(image, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    const std::string in_memory = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(image);
    const auto result =
        ChildProcess(in_memory, station.capture_args(0), station.with_defaults({}), station.folder("work").string())
            .wait();
    close(image);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(line_count(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("quorcap: cannot load the card library beside the program: the program cannot tell "
                               "which folder it runs from",
                               0),
              0u)
        << result.err;
    EXPECT_EQ(result.err.find("/libVelmor_ADCardx64.so"), std::string::npos) << result.err;
}
#endif

// Two runs on one card: the second is refused before it calls the card at all.
TEST(OneRunPerCard, SecondRunIsRefusedBeforeItOpensTheCard) {
    Station station;
    station.place(kLibrary, "bin");
    // The holder answers with its process id, on Windows as on POSIX.
    const std::regex refusal(std::string("^quorcap: ") + kQuorcapHolder + " holds the card .*; wait for it "
                             "to end; refused, the card was not opened\r?\n$");
    expect_refused_before_the_card(second_run_while_the_first_holds(station, station, "QUORCAP_SIM_LOG"), refusal);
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
    EXPECT_NE(second.err.find("another quorcap run (process "), std::string::npos) << second.err;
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
    EXPECT_EQ(result.err.find("holds the"), std::string::npos) << result.err;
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
