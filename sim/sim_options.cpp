#include "sim_options.h"

#include <cstdlib>

namespace quorcap::sim {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

SimOptions read_sim_options() {
    SimOptions options;
    const std::string open = variable("QUORCAP_SIM_OPEN");
    if (!open.empty()) {
        char* end = nullptr;
        const long value = std::strtol(open.c_str(), &end, 10);
        if (*end == '\0') options.open_result = static_cast<int>(value);
        else options.problem += "QUORCAP_SIM_OPEN is not a number: " + open + "; ";
    }
    const std::string reject = variable("QUORCAP_SIM_REJECT");
    options.reject = !reject.empty() && reject != "0";

    const std::string completion = variable("QUORCAP_SIM_COMPLETION");
    if (completion.empty() || completion == "normal") options.completion = Completion::normal;
    else if (completion == "inline") options.completion = Completion::inlined;
    else if (completion == "never") options.completion = Completion::never;
    else if (completion == "early") options.completion = Completion::early;
    else if (completion == "progress") options.completion = Completion::progress;
    else options.problem += "QUORCAP_SIM_COMPLETION is not normal, inline, never, early or progress: " + completion + "; ";

    options.log_path = variable("QUORCAP_SIM_LOG");
    options.paced = variable("QUORCAP_SIM_PACE") != "off";
    return options;
}

}  // namespace quorcap::sim
