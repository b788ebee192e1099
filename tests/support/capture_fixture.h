#pragma once

// The end-to-end tests' fixture: the built program run against the simulated
// card beside it, in a fresh folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "run/messages.h"
#include "run_output.h"
#include "temp_dir.h"
#include "wall_clock.h"

namespace quorcap::test {

class CaptureFixture : public ::testing::Test {
protected:
    // 4 MS/s, 1 M samples per channel: a quarter of a second of storing.
    std::vector<std::string> run_args(std::int64_t start, const std::string& channels = "1",
                                      const std::string& millions_a = "4") const {
        return {std::to_string(start), "1", "2", millions_a, "1", "0", channels, "0", (dir / "cap").string()};
    }
    // UTC stamps, and the simulated card's call log in the test's folder unless
    // `extra` names another.
    Environment environment(Environment extra = {}) const {
        extra.emplace_back("TZ", "UTC0");
        const auto named = [](const auto& variable) { return variable.first == "QUORCAP_SIM_LOG"; };
        if (std::none_of(extra.begin(), extra.end(), named)) extra.emplace_back("QUORCAP_SIM_LOG", log_path().string());
        return extra;
    }
    ProcessResult quorcap(const std::vector<std::string>& args, const Environment& extra = {},
                          const std::string& cwd = {}) const {
        return run_process(sibling_executable("quorcap"), args, environment(extra), cwd);
    }
    std::filesystem::path log_path() const { return dir / "calls.log"; }
    // Standard output of a run that completed.
    static std::string completed(std::int64_t start) {
        return lines({run::messages::kOpening, run::messages::kOpened,
                      std::string(run::messages::kWaitingForStart) + utc_stamp(start), run::messages::kFinished});
    }

    TempDir temp{"quorcap-e2e"};
    const std::filesystem::path& dir = temp.path();
};

}  // namespace quorcap::test
