/*
 * Reads the simulated card's switches from environment variables into a SimOptions, keeping each
 * default where a variable is unset or empty. A value that cannot be read keeps its default and
 * appends a sentence to options.problem, so all bad variables are reported together instead of
 * only the first. variable turns an unset variable into empty text, which every caller treats as
 * unset; read_int and read_results do the strict parsing.
 */
#include "sim_options.h"

#include <climits>
#include <cstdlib>
#include <set>

namespace quorcap::sim {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Accepts only a whole base-10 number: empty text, trailing characters such as "12ms", or a value
// outside int's range return false and leave out untouched.
bool read_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Checking *end refuses a partly numeric text; the range check matters where long is wider
    // than int.
    if (*end != '\0' || value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<int>(value);
    return true;
}

// "setFilePath=3,apply_datas_c=2"
bool read_results(const std::string& text, std::map<std::string, int>& out) {
    // Only these names are accepted; a misspelt function name makes the whole text invalid rather
    // than being skipped.
    static const std::set<std::string> kFunctions = {"c_createdevice",   "openDev_c",   "control_ad_para_c",
                                                     "setStorePara",     "setFilePath", "setStoreCallBack",
                                                     "apply_datas_c",    "c_deletedevice"};
    std::size_t begin = 0;
    // Empty text returns true with no entries; a trailing comma ends the loop harmlessly, but an
    // empty item between two commas has no '=' and fails.
    while (begin < text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(begin, end - begin);
        const std::size_t equals = item.find('=');
        int value = 0;
        if (equals == std::string::npos || kFunctions.count(item.substr(0, equals)) == 0 ||
            !read_int(item.substr(equals + 1), value)) {
            return false;
        }
        // A repeated function keeps its last value, e.g. "setFilePath=3,setFilePath=5" gives 5.
        out[item.substr(0, equals)] = value;
        begin = end + 1;
    }
    return true;
}

}  // namespace

SimOptions read_sim_options() {
    SimOptions options;
    const std::string open = variable("QUORCAP_SIM_OPEN");
    if (!open.empty()) {
        char* end = nullptr;
        const long value = std::strtol(open.c_str(), &end, 10);
        // Any text that strtol reads whole is taken, negative numbers included.
        if (*end == '\0') options.open_result = static_cast<int>(value);
        else options.problem += "QUORCAP_SIM_OPEN is not a number: " + open + "; ";
    }
    const std::string reject = variable("QUORCAP_SIM_REJECT");
    // Any non-empty value but "0" turns rejection on, so "false" or "no" enable it too.
    options.reject = !reject.empty() && reject != "0";

    const std::string completion = variable("QUORCAP_SIM_COMPLETION");
    if (completion.empty() || completion == "normal") options.completion = Completion::normal;
    else if (completion == "inline") options.completion = Completion::inlined;
    else if (completion == "never") options.completion = Completion::never;
    else if (completion == "early") options.completion = Completion::early;
    else if (completion == "progress") options.completion = Completion::progress;
    else options.problem += "QUORCAP_SIM_COMPLETION is not normal, inline, never, early or progress: " + completion + "; ";

    options.log_path = variable("QUORCAP_SIM_LOG");
    // Only the exact text "off" turns pacing off; unset or any other value keeps it on.
    options.paced = variable("QUORCAP_SIM_PACE") != "off";

    const std::string results = variable("QUORCAP_SIM_RESULT");
    // read_results may have stored the items before a bad one, so the map is cleared: a partly
    // valid list overrides no function's result.
    if (!read_results(results, options.results)) {
        options.results.clear();
        options.problem += "QUORCAP_SIM_RESULT is not function=number[,function=number] for any of the eight "
                           "functions: " + results + "; ";
    }
    const std::string delay = variable("QUORCAP_SIM_APPLY_DELAY_MS");
    // read_int stores a negative number, e.g. "-5", before it is refused here, so the field is put
    // back to 0.
    if (!delay.empty() && (!read_int(delay, options.apply_delay_ms) || options.apply_delay_ms < 0)) {
        options.apply_delay_ms = 0;
        options.problem += "QUORCAP_SIM_APPLY_DELAY_MS is not a number of milliseconds: " + delay + "; ";
    }
    const std::string stall = variable("QUORCAP_SIM_STALL_MS");
    if (!stall.empty() && (!read_int(stall, options.stall_ms) || options.stall_ms < 0)) {
        options.stall_ms = 0;
        options.problem += "QUORCAP_SIM_STALL_MS is not a number of milliseconds: " + stall + "; ";
    }
    return options;
}

// Same rule as QUORCAP_SIM_REJECT: any non-empty value but "0" asks for the notice.
bool load_notice_wanted() {
    const std::string wanted = variable("QUORCAP_SIM_LOAD_NOTICE");
    return !wanted.empty() && wanted != "0";
}

}  // namespace quorcap::sim
