#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "recording.h"
#include "sim_settings.h"

namespace quorcap::sim {

struct AcquisitionJob {
    AcquisitionPlan plan;
    StoreSettings store;
    std::vector<std::pair<int, std::string>> channels;  // channel index, base path
    bool paced = true;
    int stall_ms = 0;  // paced storing stalls this long once, after its first block
};

struct AcquisitionOutcome {
    std::uint64_t samples_per_channel = 0;  // generated for every channel
    double max_lag_ms = 0;                  // how far storing fell behind real time at worst
    bool stopped = false;                   // ended early by `stop`
};

// Generates and stores every channel of the job, block by block, paced at the
// sample rate unless told otherwise. `stop` is read between blocks; `on_block`
// runs after each block has been stored.
AcquisitionOutcome run_acquisition(const AcquisitionJob& job, const std::atomic<bool>& stop,
                                   const std::function<void()>& on_block = {});

}  // namespace quorcap::sim
