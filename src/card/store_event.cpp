/*
 * Latches store_done once the card library reports a finished store, and returns its current
 * value.
 */
#include "card/store_event.h"

namespace quorcap::card {

std::atomic<bool> store_done{false};

bool on_store_event(void* /*context*/, std::int64_t /*event*/, bool finished) {
    if (finished) store_done.store(true);
    return store_done.load();
}

}  // namespace quorcap::card
