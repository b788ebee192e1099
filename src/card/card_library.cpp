// The eight functions forward to the library loaded at run time. The program
// links this file, the unit tests their recording fake: the calling code is the same.
#include "card/card_library.h"

#include <array>
#include <cstdio>

#include "platform/shared_library.h"
#include "velmor_adcard.h"

namespace quorcap::card {
namespace {

// One pointer per exported function, each typed from the header's declaration of that function.
struct Functions {
    decltype(&c_createdevice) create = nullptr;
    decltype(&openDev_c) open = nullptr;
    decltype(&control_ad_para_c) control = nullptr;
    decltype(&setStorePara) store_para = nullptr;
    decltype(&setFilePath) file_path = nullptr;
    decltype(&setStoreCallBack) callback = nullptr;
    decltype(&apply_datas_c) apply = nullptr;
    decltype(&c_deletedevice) remove = nullptr;
};

// The extern "C" forwarders call through these pointers; they are filled only by a load in which
// all eight resolve.
Functions functions;

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
    // The lookup's untyped address is cast to the slot's function-pointer type; a missing export
    // leaves the slot null and returns false.
    slot = reinterpret_cast<Function>(platform::library_function(handle, name));
    return slot != nullptr;
}

// Puts `between` only between items, e.g. {"a","b","c"} gives "a or b or c"; an empty list gives
// empty text.
std::string joined(const std::vector<std::string>& paths, const char* between = " or ") {
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : between) + path;
    return text;
}

}  // namespace

CardLibraryLoad load_card_library() {
    const auto candidates = platform::card_library_candidates();
    if (candidates.empty()) {
        return {"beside the program",
                "the program cannot tell which folder it runs from (not started from a file of its own, e.g. "
                "from memory); start quorcap from its installed file"};
    }
    std::string found;
    // The first candidate that exists is the one loaded; later candidates are not tried even if
    // that load fails.
    for (const auto& candidate : candidates) {
        if (platform::file_exists(candidate)) {
            found = candidate;
            break;
        }
    }
    if (found.empty()) return {joined(candidates), "no such file; copy the vendor's card library there"};
    const auto loaded = platform::load_library(found);
    // What its constructors printed goes out now, ahead of the program's own lines.
    std::fflush(nullptr);
    // Missing dependencies are reported only when the load failed; each is named with the library
    // that needs it, where that is known.
    if (loaded.handle == nullptr && !loaded.missing_dependencies.empty()) {
        const auto& missing = loaded.missing_dependencies;
        std::vector<std::string> names;
        for (const auto& dll : missing) {
            names.push_back(dll.needed_by.empty() ? dll.name : dll.name + " (through " + dll.needed_by + ")");
        }
        // One missing file reads "it needs x, which is ... copy it"; two or more take "which are"
        // and "them".
        return {found, "it needs " + joined(names, ", ") + (missing.size() == 1 ? ", which is" : ", which are") +
                           " neither beside it nor in the system folder; copy " +
                           (missing.size() == 1 ? "it" : "them") +
                           " from the vendor's install into the program's folder (PATH and the working folder are "
                           "never searched)"};
    }
    if (loaded.handle == nullptr) return {found, loaded.error + "; replace it with the vendor's 64-bit card library"};
    // Resolved into a local first, so a library that lacks any function leaves the shared table as
    // it was.
    Functions resolved;
    void* const handle = loaded.handle;
    // All eight lookups run while the array is built; the loop then reports the first missing
    // name, in this order.
    const std::array<std::pair<const char*, bool>, 8> names{{
        {"c_createdevice", resolve(handle, "c_createdevice", resolved.create)},
        {"openDev_c", resolve(handle, "openDev_c", resolved.open)},
        {"control_ad_para_c", resolve(handle, "control_ad_para_c", resolved.control)},
        {"setStorePara", resolve(handle, "setStorePara", resolved.store_para)},
        {"setFilePath", resolve(handle, "setFilePath", resolved.file_path)},
        {"setStoreCallBack", resolve(handle, "setStoreCallBack", resolved.callback)},
        {"apply_datas_c", resolve(handle, "apply_datas_c", resolved.apply)},
        {"c_deletedevice", resolve(handle, "c_deletedevice", resolved.remove)},
    }};
    for (const auto& [name, ok] : names) {
        if (!ok) return {loaded.path, std::string("it has no function ") + name + "; replace it with the vendor's card library"};
    }
    // The table is published only after every one of the eight pointers was found.
    functions = resolved;
    // The marker export is only looked up, never called; its presence alone sets simulated.
    return {loaded.path, {}, platform::library_function(handle, "quorcap_simulated_card") != nullptr};
}

}  // namespace quorcap::card

using quorcap::card::functions;

extern "C" {

// Each forwarder passes its arguments through unchanged and returns the loaded function's result.
velmor_handle_t c_createdevice(void) { return functions.create(); }
int openDev_c(velmor_handle_t handle) { return functions.open(handle); }
int control_ad_para_c(velmor_handle_t handle, AdPara para, bool enable) {
    return functions.control(handle, para, enable);
}
int setStorePara(velmor_handle_t handle, int mode, int64_t store_value, int reserved, int64_t reserved64,
                 bool enable) {
    return functions.store_para(handle, mode, store_value, reserved, reserved64, enable);
}
int setFilePath(velmor_handle_t handle, const char* path, int length, int channel) {
    return functions.file_path(handle, path, length, channel);
}
int setStoreCallBack(velmor_handle_t handle, velmor_store_callback callback) {
    return functions.callback(handle, callback);
}
int apply_datas_c(velmor_handle_t handle, uint32_t channel_mask) { return functions.apply(handle, channel_mask); }
int c_deletedevice(velmor_handle_t* handle) { return functions.remove(handle); }

}  // extern "C"
