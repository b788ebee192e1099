// The simulated A/D card: the card library's eight functions, so that quorcap runs
// end to end on a machine without the card. It accepts every setting and, once
// acquisition starts, writes a small data file per channel from a thread of its
// own, then reports completion through the registered store callback.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmor_adcard.h"

namespace {

constexpr velmor_handle_t kDeviceHandle = 0x5643'0001;  // any non-zero value
constexpr int kChannels = 32;
constexpr int kSamplesPerChannel = 1024;
constexpr auto kAcquisitionTime = std::chrono::milliseconds(200);

struct Device {
    std::mutex mutex;
    std::array<std::string, kChannels> paths;
    velmor_store_callback callback = nullptr;
    std::thread worker;
};

Device& device() {
    static Device instance;
    return instance;
}

void write_channel(const std::string& path, int channel) {
    const std::string file_name = path + "_ch" + std::to_string(channel) + ".dat";
    std::FILE* file = std::fopen(file_name.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "simulated card: cannot write %s\n", file_name.c_str());
        return;
    }
    std::vector<std::int16_t> samples(kSamplesPerChannel);
    for (int i = 0; i < kSamplesPerChannel; ++i) samples[i] = static_cast<std::int16_t>((i * (channel + 1)) % 4096);
    const bool ok = std::fwrite(samples.data(), sizeof(samples[0]), samples.size(), file) == samples.size();
    if (std::fclose(file) != 0 || !ok) std::fprintf(stderr, "simulated card: write failed: %s\n", file_name.c_str());
}

void acquire(std::uint32_t mask, std::array<std::string, kChannels> paths, velmor_store_callback callback) {
    std::this_thread::sleep_for(kAcquisitionTime);
    for (int channel = 0; channel < kChannels; ++channel) {
        if ((mask >> channel & 1u) != 0 && !paths[channel].empty()) write_channel(paths[channel], channel);
    }
    if (callback != nullptr) callback(nullptr, 0, true);
}

void join_worker(Device& dev) {
    if (dev.worker.joinable()) dev.worker.join();
}

}  // namespace

extern "C" {

velmor_handle_t c_createdevice(void) { return kDeviceHandle; }

int openDev_c(velmor_handle_t handle) { return handle == kDeviceHandle ? 0 : 1; }

int control_ad_para_c(velmor_handle_t, AdPara, bool) { return 0; }

int setStorePara(velmor_handle_t, int, int64_t, int, int64_t, bool) { return 0; }

int setFilePath(velmor_handle_t, const char* path, int length, int channel) {
    if (path == nullptr || length < 0 || channel < 0 || channel >= kChannels) return 1;
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.paths[channel].assign(path, static_cast<std::size_t>(length));
    return 0;
}

int setStoreCallBack(velmor_handle_t, velmor_store_callback callback) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    dev.callback = callback;
    return 0;
}

int apply_datas_c(velmor_handle_t, uint32_t channel_mask) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    join_worker(dev);
    dev.worker = std::thread(acquire, channel_mask, dev.paths, dev.callback);
    return 0;
}

int c_deletedevice(velmor_handle_t* handle) {
    Device& dev = device();
    std::lock_guard lock(dev.mutex);
    join_worker(dev);
    if (handle != nullptr) *handle = 0;
    return 0;
}

}  // extern "C"
