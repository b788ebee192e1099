// A card library as a vendor's would be: the eight functions and no simulated
// card's marker, so the program takes it for the station's one card. It prints
// a banner from its constructor through C stdio, as some libraries do, appends
// "<ms> <function>" lines to the file named by QUORCAP_TEST_CARD_LOG, reports
// completion from inside apply_datas_c, and c_deletedevice answers
// QUORCAP_TEST_DELETE_RESULT (0 by default).
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "velmor_adcard.h"

namespace {

velmor_store_callback g_callback = nullptr;

void log_call(const char* function) {
    const char* path = std::getenv("QUORCAP_TEST_CARD_LOG");
    if (path == nullptr) return;
    if (std::FILE* log = std::fopen(path, "a")) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        std::fprintf(log, "%lld %s\n", static_cast<long long>(ms), function);
        std::fclose(log);
    }
}

struct Banner {
    Banner() { std::printf("plain card library loaded\n"); }
} const banner;

}  // namespace

extern "C" {

VELMOR_API velmor_handle_t c_createdevice(void) {
    log_call("c_createdevice");
    return 1;
}
VELMOR_API int openDev_c(velmor_handle_t) { return 0; }
VELMOR_API int control_ad_para_c(velmor_handle_t, AdPara, bool) { return 0; }
VELMOR_API int setStorePara(velmor_handle_t, int, int64_t, int, int64_t, bool) { return 0; }
VELMOR_API int setFilePath(velmor_handle_t, const char*, int, int) { return 0; }
VELMOR_API int setStoreCallBack(velmor_handle_t, velmor_store_callback callback) {
    g_callback = callback;
    return 0;
}
VELMOR_API int apply_datas_c(velmor_handle_t, uint32_t) {
    log_call("apply_datas_c");
    if (g_callback != nullptr) g_callback(nullptr, 0, true);
    return 0;
}
VELMOR_API int c_deletedevice(velmor_handle_t* handle) {
    log_call("c_deletedevice");
    if (handle != nullptr) *handle = 0;
    const char* result = std::getenv("QUORCAP_TEST_DELETE_RESULT");
    return result != nullptr ? std::atoi(result) : 0;
}

}  // extern "C"
