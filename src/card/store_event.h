#pragma once

#include <atomic>
#include <cstdint>

namespace quorcap::card {

// Set by on_store_event on the card library's thread; cleared and polled by the
// run sequence on the main thread.
extern std::atomic<bool> store_done;
static_assert(std::atomic<bool>::is_always_lock_free);

// Only `finished` is read; nothing here clears store_done.
bool on_store_event(void* context, std::int64_t event, bool finished);

}  // namespace quorcap::card
