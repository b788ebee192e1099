#include "run_sequence.h"

#include <atomic>
#include <memory>
#include <string>

#include "messages.h"
#include "quor_card.h"
#include "start_schedule.h"
#include "store_event.h"
#include "velmor_adcard.h"

namespace quorcap::run {
namespace {

bool open_device(card::QuorCard& card) {
    card.handle = c_createdevice();
    return openDev_c(card.handle) == 0;
}

bool configure_card(card::QuorCard& card, const RunArgs& args) {
    return card.configure(args.setting_a, args.setting_b, args.millions_a, args.millions_b, args.setting_c,
                          args.channel_count, args.store_value, args.file_path);
}

void announce_start(platform::Console& console, std::int64_t start_time) {
    std::string line(messages::kWaitingForStart);
    line += format_start_stamp(start_time);
    console.write_line(line);
}

// Starts acquisition and polls until the card library reports storing complete.
// A notification that came before this point does not count.
void acquire(card::QuorCard& card, platform::Clock& clock) {
    card::store_done.store(false);
    apply_datas_c(card.handle, card.channel_mask);
    while (!card::store_done.load()) clock.sleep_ms(kPollPeriodMs);
}

void release_device(card::QuorCard& card) { c_deletedevice(&card.handle); }

}  // namespace

int run_capture(const RunArgs& args, platform::Console& console, platform::Clock& clock) {
    std::atomic<bool> keep_waiting{true};
    const auto card = std::make_unique<card::QuorCard>();

    console.write_line(messages::kOpening);
    if (!open_device(*card)) {
        console.write_line(messages::kOpenFailed);
        return kExitFailure;
    }
    console.write_line(messages::kOpened);

    if (!configure_card(*card, args)) {
        // No completion callback is registered, so no acquisition could ever finish.
        console.write_line(messages::kParametersRejected);
        release_device(*card);
        return kExitFailure;
    }

    announce_start(console, args.start_time);
    wait_for_start(args.start_time, keep_waiting, clock);
    acquire(*card, clock);
    release_device(*card);
    console.write_line(messages::kFinished);
    return kExitSuccess;
}

}  // namespace quorcap::run
