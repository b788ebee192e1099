#pragma once

#include <map>
#include <string>

namespace quorcap::sim {

// How the store callback is used.
enum class Completion {
    normal,    // once, with finished true, after the last sample is stored
    inlined,   // the whole acquisition runs inside apply_datas_c, which reports completion before returning
    never,     // the data is stored but completion is never reported
    early,     // a spurious completion when the callback is registered, then the real one
    progress,  // notifications with finished false while storing, then the real one
};

// Rehearsal and test switches, read from the environment when the device is
// created. The program itself reads no environment variable.
struct SimOptions {
    int open_result = 0;     // QUORCAP_SIM_OPEN: what openDev_c returns
    bool reject = false;     // QUORCAP_SIM_REJECT: control_ad_para_c refuses any parameters
    Completion completion = Completion::normal;  // QUORCAP_SIM_COMPLETION
    std::string log_path;    // QUORCAP_SIM_LOG: append one line per call
    bool paced = true;       // QUORCAP_SIM_PACE=off: store as fast as the disk takes it
    // QUORCAP_SIM_RESULT=function=n[,function=n]: what any of the eight functions
    // returns (c_createdevice: the handle); each still does its work.
    std::map<std::string, int> results;
    int apply_delay_ms = 0;  // QUORCAP_SIM_APPLY_DELAY_MS: apply_datas_c returns this much later
    int stall_ms = 0;        // QUORCAP_SIM_STALL_MS: paced storing stalls this long once, after its first block
    std::string problem;     // a value that could not be read, reported once
};

SimOptions read_sim_options();

// QUORCAP_SIM_LOAD_NOTICE=1: the library prints its notice once as it is
// loaded, as a vendor library may from its initializer. Read at load.
bool load_notice_wanted();

}  // namespace quorcap::sim
