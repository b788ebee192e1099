/*
 * Turns free-space readings of the output file system and the file-size limit's facts into a yes,
 * no or cannot-tell answer on whether a recording write failed. Each look goes through take, which
 * keeps the least reading, the previous reading and the largest drop between two readings in a
 * row.
 */
#include "run/output_space.h"

#include <algorithm>

namespace quorcap::run {

void OutputSpaceWatch::look(std::optional<std::uint64_t> free_bytes) { take(free_bytes); }

void OutputSpaceWatch::look_at_end(std::optional<std::uint64_t> free_bytes) {
    take(free_bytes);
    at_end_ = free_bytes;
}

void OutputSpaceWatch::take(std::optional<std::uint64_t> free_bytes) {
    ++readings_;
    if (!free_bytes) {
        unreadable_ = true;
        // Forgetting the previous reading means no fall is measured across a failed reading.
        previous_.reset();
        return;
    }
    least_ = least_ ? std::min(*least_, *free_bytes) : *free_bytes;
    if (previous_ && *previous_ > *free_bytes) largest_fall_ = std::max(largest_fall_, *previous_ - *free_bytes);
    previous_ = free_bytes;
}

bool OutputSpaceWatch::always_ample() const {
    // One reading says nothing of what was written after it.
    if (unreadable_ || readings_ < 2 || !least_) return false;
    // Example: least 1000 and largest fall 400 gives 400 < 500, ample; a fall of 500 is not.
    return largest_fall_ < *least_ / 2;
}

std::optional<bool> recording_cut_short(const CutEvidence& evidence) {
    if (evidence.limit_exceeded) return true;
    if (evidence.space != nullptr && evidence.space->full_seen()) return true;
    if (evidence.limit_unwatched) return std::nullopt;
    if (evidence.space == nullptr || !evidence.space->always_ample()) return std::nullopt;
    return false;
}

}  // namespace quorcap::run
