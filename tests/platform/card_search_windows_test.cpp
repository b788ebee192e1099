// Where the card library's own DLLs are looked for, as the built program meets
// them: a DLL it imports that sits only in a folder on PATH is named in the
// refusal with what to do; a DLL it loads by name while it runs is never taken
// from the working folder (the output folder, which the run's account can write).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "Velmor_ADCardx64.dll";
constexpr const char* kHelper = "quorcap_card_helper.dll";
constexpr const char* kRelay = "quorcap_card_relay.dll";

class Station {
public:
    explicit Station(const char* card = "quorcap_probe_card.dll") {
        for (const char* folder : {"bin", "work", "searched"}) fs::create_directories(temp / folder);
        copy("quorcap.exe", "bin", "quorcap.exe");
        copy(card, "bin", kLibrary);
    }
    void copy(const char* built, const char* folder, const char* as) const {
        fs::copy_file(fs::path(build_folder()) / built, temp / folder / as);
    }
    fs::path folder(const char* name) const { return temp / name; }
    ProcessResult run() const {
        const std::vector<std::string> args{"0", "1", "2", "1", "1", "0", "1", "0", (temp / "work" / "cap").string()};
        return ChildProcess((temp / "bin" / "quorcap.exe").string(), args,
                            {{"PATH", (temp / "searched").string()}, {"TZ", "UTC0"}}, (temp / "work").string())
            .wait();
    }

private:
    TempDir temp{"quorcap-search"};
};

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(CardLibraryDependencies, OneOnlyOnPathIsNamedWithTheFix) {
    Station station;
    station.copy(kHelper, "searched", kHelper);
    const auto result = station.run();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("quorcap: cannot load the card library ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("it needs quorcap_card_helper.dll, which is neither beside it nor in the system folder"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("into the program's folder"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("replace it"), std::string::npos) << "the card library itself is fine: " << result.err;
}

// The card library's own import is beside it, but what that DLL imports is
// only on PATH: the DLL two levels down is named, with the one that needs it,
// and the card library is not blamed.
TEST(CardLibraryDependencies, OneTwoLevelsDownIsNamedWithWhoNeedsIt) {
    Station station("quorcap_probe_relay_card.dll");
    station.copy(kRelay, "bin", kRelay);
    station.copy(kHelper, "searched", kHelper);
    const auto result = station.run();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("it needs quorcap_card_helper.dll (through quorcap_card_relay.dll), which is neither "
                              "beside it nor in the system folder"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("replace it"), std::string::npos) << "the card library itself is fine: " << result.err;
    station.copy(kHelper, "bin", kHelper);
    EXPECT_EQ(station.run().exit_code, 0) << "with the helper beside it the chain loads";
}

TEST(CardLibraryDependencies, OneBesideTheProgramIsFound) {
    Station station;
    station.copy(kHelper, "bin", kHelper);
    const auto result = station.run();
    EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST(CardLibraryLaterLoads, ADllPlantedInTheWorkingFolderIsNotLoaded) {
    Station station;
    station.copy(kHelper, "bin", kHelper);
    station.copy(kHelper, "work", "quorcap_planted.dll");
    const auto result = station.run();
    EXPECT_EQ(result.exit_code, 0) << "the card library loaded the planted DLL: " << result.err;
}

}  // namespace
}  // namespace quorcap::test
