// The cut-short verdict from its facts: the file-size limit, and the room
// readings before the arming, while the card stores and at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/cut_short.h"

namespace quorcap::run {
namespace {

using platform::QuotaRoom;
using platform::SpaceReading;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

SpaceReading bytes(std::uint64_t free) {
    SpaceReading reading;
    reading.read = true;
    reading.free_bytes = free;
    reading.available_bytes = free;
    return reading;
}
SpaceReading unreadable() { return {}; }
// A file system keeping `reserve` bytes for root.
SpaceReading reserved(std::uint64_t available, std::uint64_t reserve, bool root) {
    SpaceReading reading = bytes(available + reserve);
    reading.available_bytes = available;
    reading.may_use_reserve = root;
    return reading;
}
SpaceReading inodes(std::uint64_t free, std::uint64_t files) {
    SpaceReading reading = bytes(free);
    reading.free_inodes = files;
    reading.available_inodes = files;
    return reading;
}
SpaceReading quota(std::uint64_t free, std::optional<QuotaRoom> room) {
    SpaceReading reading = bytes(free);
    reading.quota = room;
    return reading;
}

struct VerdictCase {
    const char* name;
    platform::FileSizeFacts file_size;
    std::vector<SpaceReading> before;  // before the arming
    bool armed;
    std::vector<SpaceReading> storing;  // from the arming on, the end's reading last
    std::optional<bool> cut_short;
    CutReason reason;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, AnswersWithItsReason) {
    const VerdictCase& c = GetParam();
    CutShortVerdict verdict;
    verdict.file_size(c.file_size);
    for (const auto& reading : c.before) verdict.look(reading);
    if (c.armed) verdict.armed();
    for (std::size_t i = 0; i < c.storing.size(); ++i) {
        if (i + 1 == c.storing.size()) {
            verdict.look_at_end(c.storing[i]);
        } else {
            verdict.look(c.storing[i]);
        }
    }
    const CutAnswer answer = verdict.answer();
    EXPECT_EQ(answer.cut_short, c.cut_short);
    EXPECT_EQ(answer.reason, c.reason);
}

const platform::FileSizeFacts kNoLimit{};
const platform::FileSizeFacts kLimitHit{51200, true, true};
const platform::FileSizeFacts kLimitUnwatched{51200, false, false};

INSTANTIATE_TEST_SUITE_P(
    Facts, Verdict,
    ::testing::Values(
        VerdictCase{"Plenty", kNoLimit, {bytes(50 * kGiB)}, true, {bytes(50 * kGiB), bytes(50 * kGiB)}, false,
                    CutReason::always_ample},
        VerdictCase{"NeverArmed", kLimitHit, {bytes(0)}, false, {bytes(0)}, false, CutReason::not_armed},
        VerdictCase{"WriteOverTheLimit", kLimitHit, {bytes(kGiB)}, true, {bytes(kGiB), bytes(kGiB)}, true,
                    CutReason::limit_exceeded},
        VerdictCase{"LimitUnwatched", kLimitUnwatched, {bytes(kGiB)}, true, {bytes(kGiB), bytes(kGiB)},
                    std::nullopt, CutReason::limit_unwatched},
        VerdictCase{"FullWhileStoring", kNoLimit, {bytes(1'000'000)}, true, {bytes(500'000), bytes(0), bytes(0)},
                    true, CutReason::no_room},
        // Full at the reading before the wait, freed during it: the card wrote into room.
        VerdictCase{"FullOnlyBeforeTheArming", kNoLimit, {bytes(0)}, true, {bytes(kGiB), bytes(kGiB)}, false,
                    CutReason::always_ample},
        // Another user filled the unreserved blocks; root writes into the reserve.
        VerdictCase{"RootWritesTheReserve", kNoLimit, {reserved(0, kGiB, true)}, true,
                    {reserved(0, kGiB, true), reserved(0, kGiB - 2'000'000, true)}, false,
                    CutReason::always_ample},
        VerdictCase{"OthersCannotWriteTheReserve", kNoLimit, {reserved(0, kGiB, false)}, true,
                    {reserved(0, kGiB, false), reserved(0, kGiB, false)}, true, CutReason::no_room},
        VerdictCase{"NoInodeLeft", kNoLimit, {inodes(65 * kGiB, 1)}, true, {inodes(65 * kGiB, 0), inodes(65 * kGiB, 0)},
                    true, CutReason::no_inode},
        VerdictCase{"InodesLeft", kNoLimit, {inodes(kGiB, 100)}, true, {inodes(kGiB, 98), inodes(kGiB, 98)}, false,
                    CutReason::always_ample},
        VerdictCase{"QuotaThatCannotBeRead", kNoLimit, {quota(228'000'000, QuotaRoom{})}, true,
                    {quota(228'000'000, QuotaRoom{}), quota(227'000'000, QuotaRoom{})}, std::nullopt,
                    CutReason::quota_unreadable},
        VerdictCase{"QuotaUsedUp", kNoLimit, {quota(kGiB, QuotaRoom{true, 1'000'000, std::nullopt})}, true,
                    {quota(kGiB, QuotaRoom{true, 0, std::nullopt}), quota(kGiB, QuotaRoom{true, 0, std::nullopt})},
                    true, CutReason::quota_full},
        VerdictCase{"QuotaFilesUsedUp", kNoLimit, {quota(kGiB, QuotaRoom{true, std::nullopt, 1})}, true,
                    {quota(kGiB, QuotaRoom{true, std::nullopt, 0}), quota(kGiB, QuotaRoom{true, std::nullopt, 0})},
                    true, CutReason::quota_full},
        // The quota, not the disk, is what this user may write.
        VerdictCase{"QuotaCloseToFull", kNoLimit, {quota(kGiB, QuotaRoom{true, 3'000'000, std::nullopt})}, true,
                    {quota(kGiB, QuotaRoom{true, 2'000'000, std::nullopt}),
                     quota(kGiB, QuotaRoom{true, 1'000'000, std::nullopt})},
                    std::nullopt, CutReason::close_to_full},
        VerdictCase{"QuotaAmple", kNoLimit, {quota(kGiB, QuotaRoom{true, 50'000'000, std::nullopt})}, true,
                    {quota(kGiB, QuotaRoom{true, 49'000'000, std::nullopt}),
                     quota(kGiB, QuotaRoom{true, 48'000'000, std::nullopt})},
                    false, CutReason::always_ample},
        VerdictCase{"CloseToFullThenCutBack", kNoLimit, {bytes(1'000'000)}, true,
                    {bytes(600'000), bytes(200'000), bytes(1'300'000), bytes(1'300'000)}, std::nullopt,
                    CutReason::close_to_full},
        VerdictCase{"UnreadableWhileStoring", kNoLimit, {bytes(kGiB)}, true, {unreadable(), bytes(kGiB)},
                    std::nullopt, CutReason::space_unreadable},
        // A failed reading before the arming leaves no gap in the storing.
        VerdictCase{"UnreadableBeforeTheArming", kNoLimit, {unreadable()}, true, {bytes(kGiB), bytes(kGiB)}, false,
                    CutReason::always_ample},
        VerdictCase{"OneReadingOnly", kNoLimit, {}, true, {bytes(kGiB)}, std::nullopt,
                    CutReason::space_unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// Each reason's line: said for `true` and for a `null` worth checking, not for the rest.
struct LineCase {
    CutReason reason;
    const char* part;  // nullptr: no line
};

class VerdictLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(VerdictLine, SaysWhatHappenedAndWhatToDo) {
    const std::string line = cut_short_warning(GetParam().reason, "/captures", 51200, 200'000, 400'000);
    if (GetParam().part == nullptr) {
        EXPECT_EQ(line, "");
    } else {
        EXPECT_NE(line.find(GetParam().part), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, VerdictLine,
    ::testing::Values(
        LineCase{CutReason::limit_exceeded,
                 "a write of the recording exceeded the file-size limit (ulimit -f, 51200 bytes); the recording is "
                 "cut short"},
        LineCase{CutReason::no_room, "/captures had no room left for this user while the card stored"},
        LineCase{CutReason::no_inode, "/captures had no file left to create (no free inode)"},
        LineCase{CutReason::quota_full, "this user's disk quota on the file system of output folder /captures was used up"},
        LineCase{CutReason::quota_unreadable,
                 "a disk quota may be in force for this user on the file system of output folder /captures and "
                 "quorcap cannot read it; quorcap cannot tell whether the recording is cut short"},
        LineCase{CutReason::close_to_full, "came within 200000 bytes of full while the card stored, which wrote up to 400000"},
        LineCase{CutReason::not_armed, nullptr}, LineCase{CutReason::limit_unwatched, nullptr},
        LineCase{CutReason::space_unreadable, nullptr}, LineCase{CutReason::always_ample, nullptr}));

}  // namespace
}  // namespace quorcap::run
