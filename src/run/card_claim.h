#pragma once

#include <string>

#include "platform/card_lock.h"

namespace quorcap::run {

// What the run makes of the card lock: whether it goes on, and the one line
// it says (empty: nothing to say).
struct CardClaim {
    bool go_on = false;
    std::string warning;
};
CardClaim judge_card_lock(const platform::CardLock& lock, platform::CardLockScope scope,
                          const std::string& library_path);

}  // namespace quorcap::run
