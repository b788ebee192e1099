#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorcap::run {

// The room the card library had on the output file system while it stored,
// as far as quorcap saw it: bytes this user may still write.
struct OutputSpace {
    std::optional<std::uint64_t> least_free_bytes;   // the least seen, the end's reading included
    std::optional<std::uint64_t> at_end_free_bytes;  // after the card reported completion or was released
};

// Read before the start wait, at each completion poll (which wakes anyway) and
// at the end; never between the start wait and the arming.
class OutputSpaceWatch {
public:
    void look(std::optional<std::uint64_t> free_bytes);
    void look_at_end(std::optional<std::uint64_t> free_bytes);

    OutputSpace facts() const { return {least_, at_end_}; }
    // The card's next write fails, if it has one.
    bool full_seen() const { return least_ == std::uint64_t{0}; }
    // What the card may write between two looks.
    std::uint64_t largest_fall() const { return largest_fall_; }
    // Room for more than twice the largest fall at every reading: no write can
    // have found the file system full between two looks.
    bool always_ample() const;

private:
    void take(std::optional<std::uint64_t> free_bytes);

    std::optional<std::uint64_t> least_;
    std::optional<std::uint64_t> at_end_;
    std::optional<std::uint64_t> previous_;
    std::uint64_t largest_fall_ = 0;
    bool unreadable_ = false;  // a reading failed: a gap in which anything may have happened
    int readings_ = 0;
};

struct CutEvidence {
    bool limit_exceeded = false;   // a write of the recording went over the file-size limit
    bool limit_unwatched = false;  // a file-size limit is set, but quorcap cannot see writes over it
    const OutputSpaceWatch* space = nullptr;
};

// True when a write of the recording must have failed, false when none can
// have, nothing when quorcap cannot tell.
std::optional<bool> recording_cut_short(const CutEvidence& evidence);

}  // namespace quorcap::run
