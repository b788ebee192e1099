#pragma once

#include <functional>

#include "card/quor_card.h"

namespace quorcap::card {

// The card's device, held from a successful open until the lease ends: the
// destructor calls c_deletedevice on every path out of the run. `on_released`
// is told once, when nothing is held any more (released, or never opened).
class DeviceLease {
public:
    DeviceLease(QuorCard& card, std::function<void()> on_released)
        : card_(card), on_released_(std::move(on_released)) {}
    ~DeviceLease();
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;

    // c_createdevice, then openDev_c. True when the device is open and held.
    bool open();
    bool held() const noexcept { return held_; }
    // c_deletedevice when held; later calls do nothing. Returns its result, 0
    // when nothing was held. A CardLibraryError from it propagates, and the
    // device counts as released all the same.
    int release();

private:
    void tell_released();

    QuorCard& card_;
    std::function<void()> on_released_;
    bool held_ = false;
};

}  // namespace quorcap::card
