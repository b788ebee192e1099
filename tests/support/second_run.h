#pragma once

// Two runs on one card: a first holds it, a second is started while it does.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "install_station.h"
#include "run_output.h"
#include "wall_clock.h"

namespace quorcap::test {

// How a refusal names a quorcap holder: its process id, where the system tells
// it the image path of the program that answered, and on POSIX its user.
#ifdef _WIN32
inline constexpr const char* kQuorcapHolder =
    "another quorcap run \\(process [1-9][0-9]*, [A-Za-z]:\\\\[^)]*\\\\quorcap\\.exe\\)";
#else
inline constexpr const char* kQuorcapHolder =
    "another quorcap run \\(process [1-9][0-9]*, [^,)]*quorcap, user [^)]+\\)";
#endif

struct SecondRun {
    ProcessResult result;
    std::vector<LogLine> calls;  // what the second run asked of its card library
};

// The first run from `first`, seen holding the card (its library logged
// c_createdevice); then a second from `second`. `log_variable`: the card
// library's call-log switch (QUORCAP_SIM_LOG, QUORCAP_TEST_CARD_LOG).
inline SecondRun second_run_while_the_first_holds(const Station& first, const Station& second,
                                                  const std::string& log_variable) {
    const fs::path first_log = first.folder("work") / "first.log";
    const fs::path second_log = second.folder("work") / "second.log";
    const auto start = now_seconds() + 60;
    ChildProcess held(first.program(), first.capture_args(start),
                      first.with_defaults({{log_variable, first_log.string()}}));
    if (!wait_for_call(first_log, "c_createdevice")) {
        ADD_FAILURE() << "the first run never created the device";
        return {};
    }
    SecondRun run;
    run.result = second.run(second.capture_args(start), {{log_variable, second_log.string()}});
    run.calls = read_call_log(second_log);
    return run;
}

// Refused before anything: status 1, nothing on stdout but the card
// library's own `banner` line from its load, one line on stderr matching
// `refusal`, no call into the card library.
inline void expect_refused_before_the_card(const SecondRun& second, const std::regex& refusal,
                                           const std::string& banner = {}) {
    EXPECT_EQ(second.result.exit_code, 1) << second.result.err;
    std::string out = second.result.out;
    if (!banner.empty() && out.starts_with(banner)) out.erase(0, out.find('\n') + 1);
    EXPECT_EQ(out, "") << second.result.out;
    EXPECT_EQ(line_count(second.result.err), 1u) << second.result.err;
    EXPECT_TRUE(std::regex_search(second.result.err, refusal)) << second.result.err;
    EXPECT_TRUE(second.calls.empty());
}

}  // namespace quorcap::test
