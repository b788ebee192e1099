/* The card library's interface: eight plain C functions and the store callback.
 * The vendor's library (Velmor_ADCardx64.dll) and our simulated card both export
 * exactly these; the program, the simulator and the tests' recording fake meet here.
 * Widths are those of x86-64. */
#ifndef QUORCAP_CARDLIB_VELMOR_ADCARD_H
#define QUORCAP_CARDLIB_VELMOR_ADCARD_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(VELMOR_ADCARD_BUILDING)
#if defined(_WIN32)
#define VELMOR_API __declspec(dllexport)
#else
#define VELMOR_API __attribute__((visibility("default")))
#endif
#else
#define VELMOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque device handle from c_createdevice, passed first to every other call. */
typedef uint64_t velmor_handle_t;

/* A/D parameter record, passed by value. 32 bytes, little-endian, natural alignment. */
typedef struct AdPara {
    uint64_t head_zero; /* always 0 */
    uint64_t scaled_b;  /* millions_b x 1,000,000 */
    uint64_t scaled_a;  /* millions_a x 1,000,000 */
    uint8_t flag_one;   /* always 1 */
    uint8_t setting_b;  /* low 8 bits */
    uint8_t setting_a;  /* low 8 bits */
    uint8_t flag_zero;  /* always 0 */
    int32_t setting_c;
} AdPara;

#ifdef __cplusplus
static_assert(sizeof(AdPara) == 32, "AdPara is 32 bytes");
static_assert(offsetof(AdPara, scaled_b) == 8 && offsetof(AdPara, scaled_a) == 16, "AdPara layout");
static_assert(offsetof(AdPara, flag_one) == 24 && offsetof(AdPara, setting_c) == 28, "AdPara layout");
#else
_Static_assert(sizeof(AdPara) == 32, "AdPara is 32 bytes");
_Static_assert(offsetof(AdPara, setting_c) == 28, "AdPara layout");
#endif

/* Called by the library, possibly on a thread of its own; finished is true once
 * storing is complete. The first two arguments carry nothing the program reads. */
typedef bool (*velmor_store_callback)(void *context, int64_t event, bool finished);

VELMOR_API velmor_handle_t c_createdevice(void);
/* 0: the device is open. */
VELMOR_API int openDev_c(velmor_handle_t handle);
/* 0: parameters accepted. */
VELMOR_API int control_ad_para_c(velmor_handle_t handle, AdPara para, bool enable);
VELMOR_API int setStorePara(velmor_handle_t handle, int mode, int64_t store_value, int reserved,
                            int64_t reserved64, bool enable);
/* path: zero-terminated text of length bytes; the same call is made for each channel. */
VELMOR_API int setFilePath(velmor_handle_t handle, const char *path, int length, int channel);
VELMOR_API int setStoreCallBack(velmor_handle_t handle, velmor_store_callback callback);
/* Starts acquisition on the channels whose bit is set in channel_mask. */
VELMOR_API int apply_datas_c(velmor_handle_t handle, uint32_t channel_mask);
/* Releases the device; the library resets *handle. */
VELMOR_API int c_deletedevice(velmor_handle_t *handle);

#ifdef __cplusplus
}
#endif

#endif
