// A card library that lacks one of the eight functions (apply_datas_c): the
// program must refuse it at the start, not fail when it arms.
#include "velmor_adcard.h"

extern "C" {

velmor_handle_t c_createdevice(void) { return 1; }
int openDev_c(velmor_handle_t) { return 0; }
int control_ad_para_c(velmor_handle_t, AdPara, bool) { return 0; }
int setStorePara(velmor_handle_t, int, int64_t, int, int64_t, bool) { return 0; }
int setFilePath(velmor_handle_t, const char*, int, int) { return 0; }
int setStoreCallBack(velmor_handle_t, velmor_store_callback) { return 0; }
int c_deletedevice(velmor_handle_t* handle) {
    if (handle != nullptr) *handle = 0;
    return 0;
}

}  // extern "C"
