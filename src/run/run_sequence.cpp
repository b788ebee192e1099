#include "run/run_sequence.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "run/messages.h"
#include "platform/interrupts.h"
#include "platform/precise_timing.h"
#include "run/progress.h"
#include "card/quor_card.h"
#include "run/start_schedule.h"
#include "card/store_event.h"
#include "velmor_adcard.h"

namespace quorcap::run {
namespace {

class CaptureRun {
public:
    CaptureRun(const RunArgs& args, RunContext& context, card::QuorCard& card)
        : args_(args), context_(context), card_(card), progress_(context.status) {}

    int run() {
        say(messages::kOpening);
        if (!open_device()) {
            context_.control.mark_card_released();  // never held
            say(messages::kOpenFailed);
            return kExitFailure;
        }
        say(messages::kOpened);
        if (interrupted()) return cancel();

        if (!configure_card()) {
            // No completion callback is registered, so no acquisition could ever finish.
            say(messages::kParametersRejected);
            release_device();
            return kExitFailure;
        }
        if (interrupted()) return cancel();

        warn_if_clock_unsynchronized();
        announce_start();
        if (!wait_for_start_time()) return cancel();
        if (!acquire()) return cancel();
        release_device();
        say(messages::kFinished);
        return kExitSuccess;
    }

private:
    void say(std::string_view gbk_text) {
        progress_.clear();
        context_.console.write_line(gbk_text);
    }

    bool interrupted() const { return context_.control.stop_requested(); }

    void warn_if_clock_unsynchronized() {
        const std::string reason = context_.clock.unsynchronized_reason();
        if (!reason.empty()) progress_.warn(reason);
    }

    bool open_device() {
        card_.handle = c_createdevice();
        return openDev_c(card_.handle) == 0;
    }

    bool configure_card() {
        return card_.configure(args_.setting_a, args_.setting_b, args_.millions_a, args_.millions_b,
                                args_.setting_c, args_.channel_count, args_.store_value, args_.file_path);
    }

    void announce_start() {
        std::string line(messages::kWaitingForStart);
        line += format_start_stamp(args_.start_time);
        say(line);
    }

    bool wait_for_start_time() {
        const platform::PreciseTiming precise;
        wait_began_ms_ = context_.clock.now_ms();
        return wait_for_start(args_.start_time, context_.control.keep_waiting, context_.clock,
                              [&](std::int64_t now) { progress_.update(countdown_text(start_ms_ - now)); });
    }

    // Starts acquisition and polls until the card library reports storing
    // complete (true) or an interrupt cancels the run (false). A notification
    // that came before this point does not count.
    bool acquire() {
        card::store_done.store(false);
        const platform::AcquisitionGuard no_stops_while_storing;
        const std::int64_t armed = context_.clock.now_ms();
        apply_datas_c(card_.handle, card_.channel_mask);
        // Said only now: nothing but the sleep may stand between the wait and the arming.
        warn_if_late(armed);
        while (!card::store_done.load()) {
            if (interrupted()) return false;
            progress_.update(acquiring_text(context_.clock.now_ms() - armed));
            context_.clock.sleep_ms(kPollPeriodMs);
        }
        return true;
    }

    // The card starts on the pulse after it is armed: armed at or after the start
    // second, the capture begins one or more seconds late.
    void warn_if_late(std::int64_t armed_ms) {
        const std::string stamp = format_start_stamp(args_.start_time);
        if (wait_began_ms_ >= start_ms_) {
            const std::uint64_t ms = distance(start_ms_, wait_began_ms_);
            char seconds[48];
            std::snprintf(seconds, sizeof seconds, "%" PRIu64 ".%03" PRIu64 " s", ms / 1000, ms % 1000);
            progress_.warn("start time " + stamp + " had passed " + seconds +
                           " before the wait began; armed at once, the capture starts late");
        }
        if (armed_ms >= start_ms_) {
            progress_.warn("acquisition armed " + std::to_string(distance(start_ms_, armed_ms)) +
                           " ms after the start second " + stamp + "; the capture starts at least one second late");
        }
    }

    // later - earlier for later >= earlier, exact over the whole 64-bit range.
    static std::uint64_t distance(std::int64_t earlier, std::int64_t later) {
        return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
    }

    void release_device() {
        c_deletedevice(&card_.handle);
        context_.control.mark_card_released();
    }

    int cancel() {
        release_device();
        say(messages::kCancelled);
        return kExitFailure;
    }

    const RunArgs& args_;
    RunContext& context_;
    card::QuorCard& card_;
    ProgressLine progress_;
    const std::int64_t start_ms_ = start_time_ms(args_.start_time);
    std::int64_t wait_began_ms_ = 0;
};

}  // namespace

int run_capture(const RunArgs& args, RunContext& context, card::QuorCard& card) {
    return CaptureRun(args, context, card).run();
}

int run_capture(const RunArgs& args, RunContext& context) {
    const auto card = std::make_unique<card::QuorCard>();
    return run_capture(args, context, *card);
}

}  // namespace quorcap::run
