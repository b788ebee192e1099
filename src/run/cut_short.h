#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_limits.h"

namespace quorcap::run {

// The room the card library had on the output file system while it stored,
// as far as quorcap saw it: bytes this process may still write.
struct OutputSpace {
    std::optional<std::uint64_t> least_free_bytes;   // the least seen from the arming on, the end's reading included
    std::optional<std::uint64_t> at_end_free_bytes;  // after the card reported completion or was released
};

enum class CutReason {
    not_armed,         // false: nothing was stored
    limit_exceeded,    // true: a write of the recording went over the file-size limit
    no_room,           // true: a reading found no byte left for this process
    no_inode,          // true: a reading found no file left to create
    quota_full,        // true: a reading found the quota used up
    limit_unwatched,   // null: a file-size limit is set whose writes over it cannot be seen
    quota_unreadable,  // null: a quota may be in force, and it cannot be read
    space_unreadable,  // null: the free space could not be read at some look, or was read too seldom
    close_to_full,     // null: a write may have found the file system full between two looks
    always_ample,      // false: room for more than twice the most written between two looks, at every look
};

struct CutAnswer {
    std::optional<bool> cut_short;  // nothing: quorcap cannot tell
    CutReason reason = CutReason::not_armed;
};

// The one judgement of whether a write of the recording failed. It takes the
// file-size limit's facts and each free-space reading; only the readings from
// the arming on count, since the card writes nothing before.
class CutShortVerdict {
public:
    void armed() { armed_ = true; }
    void look(const platform::SpaceReading& reading);
    void look_at_end(const platform::SpaceReading& reading);
    void file_size(const platform::FileSizeFacts& facts) { file_size_ = facts; }

    CutAnswer answer() const;
    OutputSpace facts() const { return {least_, at_end_}; }
    // The first reason for `true` seen so far, said while the card still stores.
    std::optional<CutReason> no_room_seen() const { return no_room_; }
    // The most the room fell between two looks: what the card may write between them.
    std::uint64_t largest_fall() const { return largest_fall_; }

private:
    std::optional<std::uint64_t> take(const platform::SpaceReading& reading);

    bool armed_ = false;
    platform::FileSizeFacts file_size_;
    std::optional<std::uint64_t> least_;
    std::optional<std::uint64_t> at_end_;
    std::optional<std::uint64_t> previous_;
    std::uint64_t largest_fall_ = 0;
    std::optional<CutReason> no_room_;
    bool unreadable_ = false;        // a reading failed: a gap in which anything may have happened
    bool quota_unreadable_ = false;
    int readings_ = 0;
};

// The line said for a reason, empty where none is said. `folder` as printed;
// `limit` the file-size limit, `least` and `fall` the verdict's facts.
std::string cut_short_warning(CutReason reason, const std::string& folder, std::optional<std::uint64_t> limit,
                              std::optional<std::uint64_t> least, std::uint64_t fall);

}  // namespace quorcap::run
