// The simulated card library through its exported functions, as quorcap calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "sigmf_check.h"
#include "temp_dir.h"
#include "velmor_adcard.h"

namespace quorcap::test {
namespace {

namespace fs = std::filesystem;

std::atomic<int> g_finished_reports{0};

bool count_finished(void*, std::int64_t, bool finished) {
    if (finished) ++g_finished_reports;
    return finished;
}

// Under `ulimit -v` the storing thread cannot be had: the call says so by its
// result, as a C function must, instead of throwing into the program. First in
// this file: a joined thread's stack, kept for reuse, would need no new memory.
TEST(SimulatedCard, NoThreadForStoringIsAFailedResult) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs an address space limit (POSIX, no sanitizer)";
#else
    TempDir temp{"quorcap-sim-card"};
    const std::string base = (temp / "limited").string();
    velmor_handle_t handle = c_createdevice();
    ASSERT_EQ(openDev_c(handle), 0);
    AdPara para{};
    para.scaled_a = 1'000;
    para.scaled_b = 1'000;
    para.flag_one = 1;
    ASSERT_EQ(control_ad_para_c(handle, para, true), 0);
    ASSERT_EQ(setFilePath(handle, base.c_str(), static_cast<int>(base.size()), 0), 0);
    ASSERT_EQ(setStoreCallBack(handle, &count_finished), 0);

    // Room for the call itself, not for a thread's stack.
    std::ifstream status("/proc/self/status");
    std::string field;
    std::uint64_t vm_kib = 0;
    while (status >> field && field != "VmSize:") {
    }
    status >> vm_kib;
    if (vm_kib == 0) GTEST_SKIP() << "no VmSize in /proc/self/status";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = (vm_kib + 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    int result = 0;
    try {
        result = apply_datas_c(handle, 0x1);
    } catch (...) {
        result = -1;
    }
    setrlimit(RLIMIT_AS, &before);
    EXPECT_EQ(result, 3) << "-1: an exception crossed the C boundary";
    EXPECT_EQ(c_deletedevice(&handle), 0);
#endif
}

// Ctrl+C during a long rehearsal releases the card: storing must stop then, not
// at the end of the capture, and leave a valid, shorter recording.
TEST(SimulatedCard, ReleaseStopsALongCaptureEarly) {
    TempDir temp{"quorcap-sim-card"};
    const std::string base = (temp / "long").string();
    const fs::path data = base + "_ch0.sigmf-data";
    constexpr std::uint64_t kSamples = 30'000;  // 30 s at 1 kS/s

    velmor_handle_t handle = c_createdevice();
    ASSERT_EQ(openDev_c(handle), 0);
    AdPara para{};
    para.scaled_a = 1'000;
    para.scaled_b = kSamples;
    para.flag_one = 1;
    ASSERT_EQ(control_ad_para_c(handle, para, true), 0);
    ASSERT_EQ(setFilePath(handle, base.c_str(), static_cast<int>(base.size()), 0), 0);
    ASSERT_EQ(setStoreCallBack(handle, &count_finished), 0);
    ASSERT_EQ(apply_datas_c(handle, 0x1), 0);
    // Released while storing: once the first block is on disk.
    for (int i = 0; i < 500 && (!fs::exists(data) || fs::file_size(data) == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(c_deletedevice(&handle), 0);
    EXPECT_EQ(handle, 0u);

    const auto meta = read_sigmf_meta(base + "_ch0.sigmf-meta");
    expect_valid_sigmf(meta);
    const auto written = meta["global"]["quorcap:samples_written"].get<std::uint64_t>();
    EXPECT_LT(written, kSamples) << "storing ran to the end of the capture after the release";
    EXPECT_EQ(meta["global"]["quorcap:complete"], false);
    EXPECT_EQ(fs::file_size(data), written * 2);
    EXPECT_EQ(g_finished_reports.load(), 1);
}

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// A rehearsal can show the operator each failure the vendor's card may give:
// every one of the eight calls answers as QUORCAP_SIM_RESULT says.
TEST(SimulatedCard, EachOfTheEightCallsCanBeMadeToFail) {
    TempDir temp{"quorcap-sim-card"};
    const std::string base = (temp / "failing").string();
    set_variable("QUORCAP_SIM_RESULT", "c_createdevice=7,openDev_c=5,control_ad_para_c=6,setStorePara=4,"
                                       "setFilePath=3,setStoreCallBack=1,apply_datas_c=2,c_deletedevice=9");
    velmor_handle_t handle = c_createdevice();
    set_variable("QUORCAP_SIM_RESULT", "");
    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(openDev_c(handle), 5);
    AdPara para{};
    para.scaled_a = 1'000;
    para.scaled_b = 1'000;
    para.flag_one = 1;
    EXPECT_EQ(control_ad_para_c(handle, para, true), 6);
    EXPECT_EQ(setStorePara(handle, 0, 0, 0, 0, true), 4);
    EXPECT_EQ(setFilePath(handle, base.c_str(), static_cast<int>(base.size()), 0), 3);
    EXPECT_EQ(setStoreCallBack(handle, &count_finished), 1);
    EXPECT_EQ(apply_datas_c(handle, 0x1), 2);
    EXPECT_EQ(c_deletedevice(&handle), 9);
}

}  // namespace
}  // namespace quorcap::test
