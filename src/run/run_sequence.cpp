#include "run_sequence.h"

#include <memory>
#include <string>

#include "messages.h"
#include "progress.h"
#include "quor_card.h"
#include "start_schedule.h"
#include "store_event.h"
#include "velmor_adcard.h"

namespace quorcap::run {
namespace {

class CaptureRun {
public:
    CaptureRun(const RunArgs& args, RunContext& context) : args_(args), context_(context), progress_(context.status) {}

    int run() {
        say(messages::kOpening);
        if (!open_device()) {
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

    bool interrupted() const { return context_.interrupts.stop_requested.load(); }

    bool open_device() {
        card_->handle = c_createdevice();
        return openDev_c(card_->handle) == 0;
    }

    bool configure_card() {
        return card_->configure(args_.setting_a, args_.setting_b, args_.millions_a, args_.millions_b,
                                args_.setting_c, args_.channel_count, args_.store_value, args_.file_path);
    }

    void announce_start() {
        std::string line(messages::kWaitingForStart);
        line += format_start_stamp(args_.start_time);
        say(line);
    }

    bool wait_for_start_time() {
        const std::int64_t start_ms = start_time_ms(args_.start_time);
        return wait_for_start(args_.start_time, context_.interrupts.keep_waiting, context_.clock,
                              [&](std::int64_t now) { progress_.update(countdown_text(start_ms - now)); });
    }

    // Starts acquisition and polls until the card library reports storing
    // complete (true) or an interrupt cancels the run (false). A notification
    // that came before this point does not count.
    bool acquire() {
        card::store_done.store(false);
        const std::int64_t began = context_.clock.now_ms();
        apply_datas_c(card_->handle, card_->channel_mask);
        while (!card::store_done.load()) {
            if (interrupted()) return false;
            progress_.update(acquiring_text(context_.clock.now_ms() - began));
            context_.clock.sleep_ms(kPollPeriodMs);
        }
        return true;
    }

    void release_device() {
        card_->release();
        context_.interrupts.run_finished.store(true);
    }

    int cancel() {
        release_device();
        say(messages::kCancelled);
        return kExitFailure;
    }

    const RunArgs& args_;
    RunContext& context_;
    ProgressLine progress_;
    std::unique_ptr<card::QuorCard> card_ = std::make_unique<card::QuorCard>();
};

}  // namespace

int run_capture(const RunArgs& args, RunContext& context) { return CaptureRun(args, context).run(); }

}  // namespace quorcap::run
