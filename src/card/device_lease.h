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

    bool open();
    bool held() const noexcept { return held_; }
    // Returns c_deletedevice's result, 0 when nothing was held. A
    // CardLibraryError propagates; the device is not called again either way.
    int release();
    // Whether the card library answered the release with 0, or nothing was
    // ever held; false while held and after a release it refused or threw on.
    bool released() const noexcept { return released_; }

private:
    void tell_released();

    QuorCard& card_;
    std::function<void()> on_released_;
    bool held_ = false;
    bool released_ = true;
};

}  // namespace quorcap::card
