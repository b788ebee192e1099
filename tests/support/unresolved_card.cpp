// A card library whose apply_datas_c calls a function that no library
// provides: loaded with every symbol bound at once, it is refused at the start;
// bound lazily, it would load and the run would die when it arms.
#include "velmor_adcard.h"

extern "C" int quorcap_test_function_nowhere(void);

extern "C" {

VELMOR_API velmor_handle_t c_createdevice(void) { return 1; }
VELMOR_API int openDev_c(velmor_handle_t) { return 0; }
VELMOR_API int control_ad_para_c(velmor_handle_t, AdPara, bool) { return 0; }
VELMOR_API int setStorePara(velmor_handle_t, int, int64_t, int, int64_t, bool) { return 0; }
VELMOR_API int setFilePath(velmor_handle_t, const char*, int, int) { return 0; }
VELMOR_API int setStoreCallBack(velmor_handle_t, velmor_store_callback) { return 0; }
VELMOR_API int apply_datas_c(velmor_handle_t, uint32_t) { return quorcap_test_function_nowhere(); }
VELMOR_API int c_deletedevice(velmor_handle_t* handle) {
    if (handle != nullptr) *handle = 0;
    return 0;
}

}  // extern "C"
