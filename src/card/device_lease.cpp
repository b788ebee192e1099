#include "card/device_lease.h"

#include <utility>

#include "card/card_call.h"
#include "velmor_adcard.h"

namespace quorcap::card {

DeviceLease::~DeviceLease() {
    try {
        (void)release();  // a result here has no one left to tell
    } catch (...) {
        // Only reached when the run is already ending in an exception, which is what gets said.
    }
}

bool DeviceLease::open() {
    card_.handle = card_call("c_createdevice", [] { return c_createdevice(); });
    held_ = card_call("openDev_c", [this] { return openDev_c(card_.handle); }) == 0;
    released_ = !held_;
    if (!held_) tell_released();
    return held_;
}

int DeviceLease::release() {
    int result = 0;
    if (held_) {
        try {
            result = card_call("c_deletedevice", [this] { return c_deletedevice(&card_.handle); });
        } catch (...) {
            held_ = false;  // not called again: nothing more can be done for the device
            tell_released();
            throw;
        }
        held_ = false;
        released_ = result == 0;
    }
    tell_released();
    return result;
}

void DeviceLease::tell_released() {
    if (on_released_) std::exchange(on_released_, nullptr)();
}

}  // namespace quorcap::card
