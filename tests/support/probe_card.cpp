// A card library with a DLL of its own (quorcap_card_helper.dll, imported) that
// loads a DLL by name while the device opens, as a vendor's may: it fails the
// open when that name was found in the run's working folder, where a DLL was
// planted. Otherwise a run on it completes at once.
#include <windows.h>

#include "velmor_adcard.h"

// The probe built with QUORCAP_PROBE_IMPORT=quorcap_card_relay reaches the
// helper through the relay DLL instead.
#ifndef QUORCAP_PROBE_IMPORT
#define QUORCAP_PROBE_IMPORT quorcap_card_helper
#endif
extern "C" __declspec(dllimport) int QUORCAP_PROBE_IMPORT(void);

namespace {
velmor_store_callback g_callback = nullptr;
}

extern "C" {

velmor_handle_t c_createdevice(void) { return QUORCAP_PROBE_IMPORT() == 42 ? 1 : 0; }
int openDev_c(velmor_handle_t) {
    HMODULE planted = LoadLibraryW(L"quorcap_planted.dll");
    if (planted == nullptr) return 0;
    FreeLibrary(planted);
    return 7;
}
int control_ad_para_c(velmor_handle_t, AdPara, bool) { return 0; }
int setStorePara(velmor_handle_t, int, int64_t, int, int64_t, bool) { return 0; }
int setFilePath(velmor_handle_t, const char*, int, int) { return 0; }
int setStoreCallBack(velmor_handle_t, velmor_store_callback callback) {
    g_callback = callback;
    return 0;
}
int apply_datas_c(velmor_handle_t, uint32_t) {
    if (g_callback != nullptr) g_callback(nullptr, 0, true);
    return 0;
}
int c_deletedevice(velmor_handle_t* handle) {
    if (handle != nullptr) *handle = 0;
    return 0;
}

}  // extern "C"
