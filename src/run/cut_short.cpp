/*
 * Judges whether a recording may have been cut short by a limit or by the output file system
 * filling up, and words the warning. Each look takes the bytes this process may still write,
 * tightened by a readable quota. It also tracks the largest fall between two consecutive readable
 * readings. Only readings after arming set the no-room cause and the least room left. answer gives
 * the certain causes first, then what could not be watched or read, then weighs the largest fall
 * against the least room.
 */
#include "run/cut_short.h"

#include <algorithm>

namespace quorcap::run {

void CutShortVerdict::look(const platform::SpaceReading& reading) { take(reading); }

void CutShortVerdict::look_at_end(const platform::SpaceReading& reading) {
    at_end_ = take(reading);
}

// The bytes this process may still write; nothing when they cannot be read.
std::optional<std::uint64_t> CutShortVerdict::take(const platform::SpaceReading& reading) {
    // An unreadable reading drops previous_, so no fall is measured across the gap; it spoils the
    // verdict only once armed.
    if (!reading.read) {
        previous_.reset();
        unreadable_ = unreadable_ || armed_;
        return std::nullopt;
    }
    // Root may write the blocks and files reserved for privileged processes.
    std::uint64_t bytes = reading.may_use_reserve ? reading.free_bytes : reading.available_bytes;
    std::optional<std::uint64_t> inodes = reading.may_use_reserve ? reading.free_inodes : reading.available_inodes;
    bool quota_full = false;
    if (reading.quota && reading.quota->readable) {
        // A quota replaces the free bytes only when tighter: 5 GB free with 2 GB of quota left
        // gives 2 GB.
        if (reading.quota->bytes && *reading.quota->bytes <= bytes) {
            bytes = *reading.quota->bytes;
            quota_full = bytes == 0;
        }
        // A quota's inode count also applies when the file system reports none.
        if (reading.quota->inodes && (!inodes || *reading.quota->inodes <= *inodes)) {
            inodes = reading.quota->inodes;
            quota_full = quota_full || *inodes == 0;
        }
    }
    // Before the arming a reading is only where the fall is measured from:
    // no room then cut nothing, and room then proves nothing.
    ++readings_;
    // Previous 900 MB, now 700 MB: a fall of 200 MB. A rise only moves the baseline.
    if (previous_ && *previous_ > bytes) largest_fall_ = std::max(largest_fall_, *previous_ - bytes);
    previous_ = bytes;
    if (!armed_) return bytes;
    if (reading.quota && !reading.quota->readable) quota_unreadable_ = true;
    // The first cause seen is kept. A used-up quota is tested before bytes == 0, because it also
    // leaves bytes at 0.
    if (!no_room_) {
        if (quota_full) {
            no_room_ = CutReason::quota_full;
        } else if (bytes == 0) {
            no_room_ = CutReason::no_room;
        } else if (inodes == std::uint64_t{0}) {
            no_room_ = CutReason::no_inode;
        }
    }
    least_ = least_ ? std::min(*least_, bytes) : bytes;
    return bytes;
}

CutAnswer CutShortVerdict::answer() const {
    if (!armed_) return {false, CutReason::not_armed};
    if (file_size_.exceeded_by_recording) return {true, CutReason::limit_exceeded};
    if (no_room_) return {true, *no_room_};
    // A set limit that was not watched leaves the verdict open, whatever the space readings say.
    if (file_size_.limit && !file_size_.watched) return {std::nullopt, CutReason::limit_unwatched};
    if (quota_unreadable_) return {std::nullopt, CutReason::quota_unreadable};
    // One reading says nothing of what was written after it.
    if (unreadable_ || readings_ < 2 || !least_) return {std::nullopt, CutReason::space_unreadable};
    // Least 1,000,000 bytes and a largest fall of 500,000: 500,000 >= 500,000 gives close_to_full,
    // since one more such fall could have filled it.
    if (largest_fall_ >= *least_ / 2) return {std::nullopt, CutReason::close_to_full};
    return {false, CutReason::always_ample};
}

std::string cut_short_warning(CutReason reason, const std::string& folder, std::optional<std::uint64_t> limit,
                              std::optional<std::uint64_t> least, std::uint64_t fall) {
    const std::string system = "the file system of output folder " + folder;
    switch (reason) {
    case CutReason::limit_exceeded:
        return "a write of the recording exceeded the file-size limit (" +
               (limit ? "ulimit -f, " + std::to_string(*limit) + " bytes" : std::string("ulimit -f")) +
               "); the recording is cut short: raise the limit (ulimit -f unlimited) and capture again";
    case CutReason::no_room:
        return system + " had no room left for this user while the card stored; the recording is cut short: "
                        "free space or give another path, and capture again";
    case CutReason::no_inode:
        return system + " had no file left to create (no free inode) while the card stored; the recording is "
                        "cut short: delete files or give another path, and capture again";
    case CutReason::quota_full:
        return "this user's disk quota on " + system +
               " was used up while the card stored; the recording is cut short: free space under the quota or "
               "raise it, and capture again";
    case CutReason::quota_unreadable:
        return "a disk quota may be in force for this user on " + system +
               " and quorcap cannot read it; quorcap cannot tell whether the recording is cut short: check it "
               "before using it";
    case CutReason::close_to_full:
        // Without a least value there is nothing to quote, so no warning is worded.
        if (!least) return {};
        return system + " came within " + std::to_string(*least) + " bytes of full while the card stored, which wrote up to " +
               std::to_string(fall) +
               " bytes between two looks; the recording may be cut short: check it, and free space or give "
               "another path before the next capture";
    // These reasons fall through to an empty string, which callers take as nothing to say.
    case CutReason::not_armed:
    case CutReason::limit_unwatched:
    case CutReason::space_unreadable:
    case CutReason::always_ample:
        break;
    }
    return {};
}

}  // namespace quorcap::run
