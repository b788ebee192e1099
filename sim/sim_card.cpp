// The simulated A/D card: the card library's eight functions, so that quorcap runs
// end to end, and can be rehearsed, on a machine without the card. See README.md.
#include <array>
#include <chrono>
#include <exception>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "acquisition.h"
#include "call_log.h"
#include "report.h"
#include "sim_options.h"
#include "sim_settings.h"
#include "velmor_adcard.h"

// The marker, defined with the exported functions below.
extern "C" VELMOR_API const char quorcap_simulated_card[];

namespace {

using namespace quorcap::sim;

constexpr velmor_handle_t kDeviceHandle = 0x5643'0001;  // any non-zero value
constexpr int kChannels = 32;
constexpr int kRejected = 2;
constexpr int kFailed = 3;  // the call ended in an error of the library's own

struct Device {
    std::mutex mutex;
    SimOptions options;
    CallLog log;
    std::optional<AcquisitionPlan> plan;
    StoreSettings store;
    std::array<std::optional<std::string>, kChannels> paths;
    velmor_store_callback callback = nullptr;
    std::thread worker;
    std::atomic<bool> stop{false};
};

Device& device() {
    static Device instance;
    return instance;
}


std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

void notify(Device& dev, velmor_store_callback callback, bool finished) {
    dev.log.write(std::string("callback finished=") + (finished ? "1" : "0"));
    if (callback != nullptr) callback(nullptr, 0, finished);
}

AcquisitionJob job_for(Device& dev, std::uint32_t mask) {
    AcquisitionJob job;
    job.plan = *dev.plan;
    job.store = dev.store;
    job.paced = dev.options.paced;
    job.stall_ms = dev.options.stall_ms;
    for (int channel = 0; channel < kChannels; ++channel) {
        if ((mask >> channel & 1u) == 0) continue;
        if (dev.paths[channel]) job.channels.emplace_back(channel, *dev.paths[channel]);
        else report("channel " + std::to_string(channel) + " has no file path; it is not stored");
    }
    return job;
}

void acquire_and_report(Device& dev, const AcquisitionJob& job, velmor_store_callback callback) {
    const Completion completion = dev.options.completion;
    const auto outcome = run_acquisition(job, dev.stop, [&] {
        if (completion == Completion::progress) notify(dev, callback, false);
    });
    dev.log.write("stored samples_per_channel=" + std::to_string(outcome.samples_per_channel) +
                  (outcome.stopped ? " stopped" : ""));
    if (completion != Completion::never) notify(dev, callback, true);
}

void join_worker(Device& dev) {
    if (dev.worker.joinable()) dev.worker.join();
}

// What a switch says `function` returns, or `result`.
int answer(const Device& dev, const char* function, int result) {
    const auto set = dev.options.results.find(function);
    return set != dev.options.results.end() ? set->second : result;
}

// No exception may cross the C boundary: one (out of memory, no thread for
// storing) becomes a failed result. The report allocates nothing.
template <typename Result, typename Body>
Result guarded(const char* function, Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Velmor_ADCardx64 (simulated): %s failed: %s\n", function, error.what());
    } catch (...) {
        std::fprintf(stderr, "Velmor_ADCardx64 (simulated): %s failed\n", function);
    }
    return failed;
}


velmor_handle_t create_device() {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.options = read_sim_options();
    dev.log.open(dev.options.log_path);
    if (!dev.options.problem.empty()) report(dev.options.problem);
    const auto set = dev.options.results.find("c_createdevice");
    // A handle the card library does not know: openDev_c then fails on it.
    const velmor_handle_t handle = set != dev.options.results.end() ? static_cast<velmor_handle_t>(set->second)
                                                                    : kDeviceHandle;
    dev.log.write("c_createdevice handle=" + hex(handle));
    return handle;
}

int open_device(velmor_handle_t handle) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    report(quorcap_simulated_card);
    const int result = answer(dev, "openDev_c", handle == kDeviceHandle ? dev.options.open_result : 1);
    dev.log.write("openDev_c handle=" + hex(handle) + " result=" + std::to_string(result));
    return result;
}

int set_parameters(velmor_handle_t handle, AdPara para, bool enable) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    const AcquisitionPlan plan = read_plan(para);
    std::string problem = plan_problem(plan);
    if (problem.empty() && dev.options.reject) problem = "parameters refused (QUORCAP_SIM_REJECT)";
    if (problem.empty() && (para.head_zero != 0 || para.flag_one != 1 || para.flag_zero != 0)) {
        problem = "malformed parameter record";
    }
    const int result = problem.empty() ? 0 : kRejected;
    dev.log.write("control_ad_para_c handle=" + hex(handle) + " scaled_a=" + std::to_string(para.scaled_a) +
                  " scaled_b=" + std::to_string(para.scaled_b) + " setting_a=" + std::to_string(para.setting_a) +
                  " setting_b=" + std::to_string(para.setting_b) + " setting_c=" + std::to_string(para.setting_c) +
                  " enable=" + std::to_string(enable) + " result=" + std::to_string(result));
    if (!problem.empty()) {
        report(problem);
        dev.plan.reset();
        return result;
    }
    dev.plan = plan;
    return answer(dev, "control_ad_para_c", 0);
}

int set_store(velmor_handle_t handle, int mode, int64_t store_value, int reserved, int64_t reserved64,
              bool enable) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.store = {mode, store_value, reserved, reserved64, enable};
    dev.log.write("setStorePara handle=" + hex(handle) + " mode=" + std::to_string(mode) +
                  " value=" + std::to_string(store_value) + " reserved=" + std::to_string(reserved) +
                  " reserved64=" + std::to_string(reserved64) + " enable=" + std::to_string(enable));
    return answer(dev, "setStorePara", 0);
}

int set_path(velmor_handle_t handle, const char* path, int length, int channel) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.log.write("setFilePath handle=" + hex(handle) + " length=" + std::to_string(length) +
                  " channel=" + std::to_string(channel));
    if (path == nullptr || length < 0 || channel < 0 || channel >= kChannels) return 1;
    dev.paths[channel] = std::string(path, static_cast<std::size_t>(length));
    return answer(dev, "setFilePath", 0);
}

int set_callback(velmor_handle_t handle, velmor_store_callback callback) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.callback = callback;
    dev.log.write("setStoreCallBack handle=" + hex(handle));
    if (dev.options.completion == Completion::early) notify(dev, callback, true);
    return answer(dev, "setStoreCallBack", 0);
}

int apply(velmor_handle_t handle, uint32_t channel_mask) {
    Device& dev = device();
    std::unique_lock lock(dev.mutex);
    dev.log.write("apply_datas_c handle=" + hex(handle) + " mask=" + hex(channel_mask));
    if (!dev.plan) {
        report("acquisition started without accepted parameters");
        return 1;
    }
    join_worker(dev);
    if (dev.options.apply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(dev.options.apply_delay_ms));
    dev.stop = false;
    const AcquisitionJob job = job_for(dev, channel_mask);
    const velmor_store_callback callback = dev.callback;
    if (dev.options.completion == Completion::inlined) {
        lock.unlock();
        acquire_and_report(dev, job, callback);
        return answer(dev, "apply_datas_c", 0);
    }
    dev.worker = std::thread([&dev, job, callback] {
        // Storing that fails still ends in a completion, so that the run is not left waiting.
        if (guarded("storing", false, [&] { acquire_and_report(dev, job, callback); return true; })) return;
        guarded("storing", false, [&] { notify(dev, callback, true); return true; });
    });
    return answer(dev, "apply_datas_c", 0);
}

int delete_device(velmor_handle_t* handle) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.log.write("c_deletedevice handle=" + hex(handle != nullptr ? *handle : 0));
    // A device released while storing stops between two blocks; what was stored stays valid.
    dev.stop = true;
    join_worker(dev);
    // Its lines have left before the program may end.
    wait_for_reports_aside();
    dev.plan.reset();
    dev.paths = {};
    dev.callback = nullptr;
    if (handle != nullptr) *handle = 0;
    return answer(dev, "c_deletedevice", 0);
}

}  // namespace

// Printed at every open, so that a station never mistakes rehearsal data for a
// capture. Exported data, so that its text stays in the file however it is
// stripped: tools tell this library from the vendor's by its contents (grep or
// findstr the file for the word), whatever its size.
extern "C" VELMOR_API const char quorcap_simulated_card[] =
    "quorcap-simulated-card: this is the SIMULATED card library, no card is used and the recordings are synthetic";

namespace {

// Printed by the library's initializer, before quorcap has called any function.
[[maybe_unused]] const bool g_load_notice = [] {
    const bool wanted = load_notice_wanted();
    if (wanted) report(std::string("loaded: ") + quorcap_simulated_card);
    return wanted;
}();

}  // namespace

extern "C" {

velmor_handle_t c_createdevice(void) { return guarded("c_createdevice", velmor_handle_t{0}, [] { return create_device(); }); }

int openDev_c(velmor_handle_t handle) {
    return guarded("openDev_c", kFailed, [&] { return open_device(handle); });
}

int control_ad_para_c(velmor_handle_t handle, AdPara para, bool enable) {
    return guarded("control_ad_para_c", kFailed, [&] { return set_parameters(handle, para, enable); });
}

int setStorePara(velmor_handle_t handle, int mode, int64_t store_value, int reserved, int64_t reserved64,
                 bool enable) {
    return guarded("setStorePara", kFailed,
                   [&] { return set_store(handle, mode, store_value, reserved, reserved64, enable); });
}

int setFilePath(velmor_handle_t handle, const char* path, int length, int channel) {
    return guarded("setFilePath", kFailed, [&] { return set_path(handle, path, length, channel); });
}

int setStoreCallBack(velmor_handle_t handle, velmor_store_callback callback) {
    return guarded("setStoreCallBack", kFailed, [&] { return set_callback(handle, callback); });
}

int apply_datas_c(velmor_handle_t handle, uint32_t channel_mask) {
    return guarded("apply_datas_c", kFailed, [&] { return apply(handle, channel_mask); });
}

int c_deletedevice(velmor_handle_t* handle) {
    return guarded("c_deletedevice", kFailed, [&] { return delete_device(handle); });
}

}  // extern "C"
