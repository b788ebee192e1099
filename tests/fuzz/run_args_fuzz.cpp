// libFuzzer target: fuzzer bytes become the nine arguments (split at NUL bytes),
// go through argument conversion and configure against the recording fake card,
// and every invariant of the result is checked. A violation aborts.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fake_card.h"
#include "card/quor_card.h"
#include "run/run_args.h"

namespace {

using quorcap::test::fake_card;

// Aborting rather than returning lets libFuzzer record the input as a crash, with the broken
// invariant named on stderr.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The C library's reading of a decimal number, clamped to the type's range.
template <typename Int>
Int reference_value(const std::string& text) {
    // strtoll in base 10 skips leading spaces, takes a sign, stops at the first non-digit, gives 0
    // for text with no digits, and saturates at the long long range.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // Example for std::int32_t: "3000000000" becomes 2147483647 and "-3000000000" becomes
    // -2147483648.
    if (value > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
    if (value < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // All fields start empty, so short input yields empty trailing arguments rather than fewer
    // arguments.
    std::vector<std::string> fields(quorcap::run::kArgumentCount);
    std::size_t field = 0;
    // Each NUL starts the next field, and bytes after the last field fills are dropped; "5\0\0x"
    // gives "5", "", "x" and then empty fields.
    for (std::size_t i = 0; i < size && field < fields.size(); ++i) {
        if (data[i] == 0) ++field;
        else fields[field].push_back(static_cast<char>(data[i]));
    }
    // argv[0] is the program name, so argc is kArgumentCount + 1; the pointers stay valid only
    // while fields is left unchanged.
    std::vector<const char*> argv{"quorcap"};
    for (const auto& text : fields) argv.push_back(text.c_str());

    const auto args = quorcap::run::parse_run_args(static_cast<int>(argv.size()), argv.data());
    require(args.has_value(), "nine arguments are accepted");
    require(args->start_time == reference_value<std::int64_t>(fields[0]), "start time reads as strtoll");
    require(args->settings.setting_a == reference_value<std::int32_t>(fields[1]), "setting_a saturates");
    require(args->settings.setting_b == reference_value<std::int32_t>(fields[2]), "setting_b saturates");
    require(args->settings.millions_a == reference_value<std::int32_t>(fields[3]), "millions_a saturates");
    require(args->settings.millions_b == reference_value<std::int32_t>(fields[4]), "millions_b saturates");
    require(args->settings.setting_c == reference_value<std::int32_t>(fields[5]), "setting_c saturates");
    require(args->channel_count == reference_value<std::int32_t>(fields[6]), "channel_count saturates");
    require(args->store_value == reference_value<std::int32_t>(fields[7]), "store_value saturates");
    require(args->file_path == fields[8], "path is copied unchanged");

    fake_card().reset();
    // Input sizes 0, 7, 14, … make the fake refuse the control call, so the refused path of
    // configure is exercised too.
    fake_card().control_result = size % 7 == 0 ? 1 : 0;  // now and then, the card refuses
    quorcap::card::QuorCard card;
    card.handle = 42;
    const quorcap::card::AcquisitionSettings& settings = args->settings;
    const bool accepted = card.configure(settings.setting_a, settings.setting_b, settings.millions_a,
                                         settings.millions_b, settings.setting_c, args->channel_count,
                                         args->store_value, args->file_path);
    // configure must succeed exactly when the recorded control call returned 0.
    require(accepted == (fake_card().control_result == 0), "configure reports the card's answer");

    // at(0) throws if configure recorded no call; uncaught, that terminates the process and counts
    // as a crash.
    const auto& control = fake_card().calls.at(0);
    require(control.function == "control_ad_para_c", "the record goes first");
    require(control.para.head_zero == 0 && control.para.flag_one == 1 && control.para.flag_zero == 0,
            "fixed bytes of the record");
    // Widening to int64 before multiplying avoids int32 overflow; millions_a = -1 gives -1000000,
    // which is 2^64 − 1000000 as uint64.
    require(control.para.scaled_a == static_cast<std::uint64_t>(static_cast<std::int64_t>(args->settings.millions_a) *
                                                                 1'000'000),
            "scaled_a is millions_a x 10^6");
    require(control.para.scaled_b == static_cast<std::uint64_t>(static_cast<std::int64_t>(args->settings.millions_b) *
                                                                 1'000'000),
            "scaled_b is millions_b x 10^6");
    // Only the low byte is compared: setting_a = 300 must be recorded as 44.
    require(control.para.setting_a == static_cast<std::uint8_t>(args->settings.setting_a), "low byte of setting_a");
    require(control.para.setting_b == static_cast<std::uint8_t>(args->settings.setting_b), "low byte of setting_b");
    require(control.para.setting_c == args->settings.setting_c, "setting_c whole");

    // What the card is told about channels must agree with itself: one path for
    // each channel the mask starts, channels numbered from 0, at most 32, every
    // path the same bytes.
    const std::uint32_t mask = card.channel_mask;
    // mask & (mask + 1) is zero only for 0, 1, 3, 7, …, 0xFFFFFFFF; 0b0111 & 0b1000 = 0, but
    // 0b0101 & 0b0110 = 0b0100.
    require((mask & (mask + 1)) == 0, "the mask is a run of low bits");
    require((mask == 0) == (args->channel_count <= 0), "a mask exactly when channels are asked for");
    const auto paths = fake_card().calls_to("setFilePath");
    require(paths.size() <= 32, "at most 32 paths");
    if (accepted) {
        // For a run of low bits, popcount is the number of channels, at most 32.
        require(paths.size() == static_cast<std::size_t>(std::popcount(mask)), "one path per channel in the mask");
    } else {
        require(paths.empty(), "no path for refused parameters");
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        require(paths[i].path == args->file_path, "exact path bytes");
        // ints[0] is the path length and ints[1] the channel index, so the paths must go to
        // channels 0, 1, 2, … in call order.
        require(paths[i].ints.at(0) == static_cast<std::int64_t>(args->file_path.size()), "path length");
        require(paths[i].ints.at(1) == static_cast<std::int64_t>(i), "channel index");
    }
    // When configure refused, this check is skipped; otherwise the last recorded call must be the
    // callback registration.
    require(!accepted || fake_card().calls.back().function == "setStoreCallBack", "callback registered last");
    return 0;
}
