/*
 * Drives one capture and turns it into a RunResult. CaptureRun checks the output folder and the
 * file-size limit, opens the card through a DeviceLease, configures it, waits until just before
 * the start second, arms it with apply_datas_c and polls store_done until completion or an
 * interrupt, then releases the card and asks a CutShortVerdict whether the recording was cut
 * short. The polling and the final check share armed_ and the said-once flags, so each cut-short
 * line is printed once. An exception at any step ends in the error outcome after one more release
 * attempt.
 */
#include "run/run_sequence.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "card/card_call.h"
#include "card/device_lease.h"
#include "card/quor_card.h"
#include "card/store_event.h"
#include "platform/file_limits.h"
#include "platform/interrupts.h"
#include "platform/precise_timing.h"
#include "run/messages.h"
#include "run/cut_short.h"
#include "run/printed_text.h"
#include "run/progress.h"
#include "run/start_schedule.h"
#include "velmor_adcard.h"

namespace quorcap::run {
namespace {

// Past this, how long apply_datas_c took is worth naming in a late-arm warning.
constexpr std::uint64_t kArmCallSpreadMs = 100;

class CaptureRun {
public:
    // The lease's callback holds a reference to context.control, so the RunContext must outlive
    // this object.
    CaptureRun(const RunArgs& args, RunContext& context, card::QuorCard& card)
        : args_(args), context_(context), card_(card), progress_(context.status),
          lease_(card, [&control = context.control] { control.mark_card_released(); }) {}

    // card_released is read after run_guarded, so it reflects the release on every path, the
    // exception path included.
    RunResult run() {
        result_.exit_status = run_guarded();
        result_.card_released = lease_.released();
        return result_;
    }

private:
    int run_guarded() {
        std::string failure;
        bool release_threw = false;
        // bad_alloc derives from std::exception, so it must be caught before the general handler
        // or it would be reported as an unexpected error.
        try {
            return run_steps();
        } catch (const card::CardLibraryError& error) {
            failure = "card library: " + error.function() + " threw: " + error.what();
            // Lets end_after_exception say the card may not be released rather than that it was.
            release_threw = error.function() == "c_deletedevice";
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        } catch (const std::exception& error) {
            failure = std::string("unexpected error: ") + error.what();
        }
        return end_after_exception(failure, release_threw);
    }

    int run_steps() {
        // Taken first so a record has clock facts even if the run fails early;
        // warn_if_clock_unsynchronized reads them again just before the wait.
        result_.clock = context_.clock.sync_facts();
        warn_if_output_folder_unusable();
        warn_if_file_size_limited();
        say(messages::kOpening);
        if (!open_card()) {
            say(messages::kOpenFailed);
            result_.outcome = Outcome::open_failed;
            return kExitFailure;
        }
        say(messages::kOpened);
        // Each interrupt check comes after a step that may take time; cancel() releases the card
        // and records the cancelled outcome.
        if (interrupted()) return cancel();

        const bool accepted = configure_card();
        report_setup_failures();
        if (!accepted) {
            // No completion callback is registered, so no acquisition could ever finish.
            say(messages::kParametersRejected);
            release_card();
            result_.outcome = Outcome::parameters_rejected;
            return kExitFailure;
        }
        if (interrupted()) return cancel();

        // These steps sit between configuration and the wait; only the sleep stands between the
        // wait and the arming.
        warn_if_clock_unsynchronized();
        look_at_output_space();
        announce_start();
        if (!wait_for_start_time()) return cancel();
        if (!acquire()) return cancel();
        release_card();
        warn_if_recording_cut_short();
        say(messages::kFinished);
        result_.outcome = Outcome::completed;
        return kExitSuccess;
    }

    void say(std::string_view gbk_text) {
        // Cleared first so a message never lands on a countdown or acquiring line.
        progress_.clear();
        context_.console.write_line(gbk_text);
    }

    bool interrupted() const { return context_.control.stop_requested(); }

    void warn_if_output_folder_unusable() {
        const platform::OutputFolder output = context_.inspect_output_folder(args_.file_path);
        // Kept even when no problem is found: it is the folder whose free space is read later, and
        // an empty value turns those readings off.
        output_folder_ = output.folder;
        if (output.problem.empty()) return;
        std::string where = "output folder " + printed_path(output.folder);
        if (!output.relative_to.empty()) {
            where += " (a relative path, taken from the current folder " + printed_path(output.relative_to) + ")";
        }
        progress_.warn(where + " " + output.problem +
                       "; the card library may not store the recording: create the folder, make it writable "
                       "or give another path");
    }

    void warn_if_file_size_limited() {
        // Kept for the cut-short warnings, which name the limit.
        file_size_limit_ = context_.file_size_facts().limit;
        if (!file_size_limit_) return;
        progress_.warn("the file-size limit (ulimit -f) is " + std::to_string(*file_size_limit_) +
                       " bytes; a recording file that reaches it is cut short: raise the limit "
                       "(ulimit -f unlimited) and run again");
    }

    // Each said once, as soon as the run sees it: the card library may not say it at all.
    void warn_if_cut_while_storing() {
        // Writes before arming are not the recording, so nothing is judged until apply_datas_c has
        // been called.
        if (!armed_) return;
        // Fed fresh facts on every call, so a limit overrun found during polling is seen before
        // completion.
        verdict_.file_size(context_.file_size_facts());
        if (!limit_exceeded_said_ && verdict_.answer().reason == CutReason::limit_exceeded) {
            limit_exceeded_said_ = true;
            say_cut(CutReason::limit_exceeded);
        }
        if (!no_room_said_ && verdict_.no_room_seen()) {
            no_room_said_ = true;
            say_cut(*verdict_.no_room_seen());
        }
    }

    void say_cut(CutReason reason) {
        const OutputSpace space = verdict_.facts();
        const std::string line = cut_short_warning(reason, printed_path(output_folder_), file_size_limit_,
                                                   space.least_free_bytes, verdict_.largest_fall());
        // cut_short_warning may return an empty line, in which case nothing is printed.
        if (!line.empty()) progress_.warn(line);
    }

    void look_at_output_space() {
        // Called once before the start is announced and then on every poll, so the verdict sees
        // how the free space changes while storing.
        if (!output_folder_.empty()) verdict_.look(context_.read_space(output_folder_));
        warn_if_cut_while_storing();
    }

    // After the release: the card reported completion, which says nothing of
    // writes that failed on the way.
    void warn_if_recording_cut_short() {
        // Runs on cancel as well; when never armed, warn_if_cut_while_storing returns at once and
        // only the answer is taken.
        if (!output_folder_.empty()) verdict_.look_at_end(context_.read_space(output_folder_));
        result_.output_space = verdict_.facts();
        warn_if_cut_while_storing();
        const CutAnswer answer = verdict_.answer();
        result_.recording_cut_short = answer.cut_short;
        // The lines for `true` were said while storing.
        if (!answer.cut_short) say_cut(answer.reason);
    }

    void warn_if_clock_unsynchronized() {
        const std::string reason = context_.clock.unsynchronized_reason();
        if (!reason.empty()) progress_.warn(reason);
        // Read again here so the record holds the clock state nearest to the arming.
        result_.clock = context_.clock.sync_facts();
    }

    // Until it is armed the card library has no recording to write: what it
    // prints on the way (its notice at open, a refusal) is not the recording,
    // even where it goes over the file-size limit.
    bool open_card() {
        // Held only while the lease opens the card; the guard ends with this scope.
        const platform::OwnOutputWrites not_the_recording;
        return lease_.open();
    }

    bool configure_card() {
        const platform::OwnOutputWrites not_the_recording;
        const card::AcquisitionSettings& settings = args_.settings;
        return card_.configure(settings.setting_a, settings.setting_b, settings.millions_a, settings.millions_b,
                               settings.setting_c, args_.channel_count, args_.store_value, args_.file_path);
    }

    void report_setup_failures() {
        // One warning per recorded failure, worded by which library function returned it.
        for (const card::SetupFailure& failure : card_.setup_failures) {
            const std::string call =
                std::string("card library: ") + failure.function + " returned " + std::to_string(failure.result);
            const std::string_view function = failure.function;
            if (function == "setFilePath") {
                progress_.warn(call + " for channel " + std::to_string(failure.channel) +
                               "; that channel may not be recorded");
            } else if (function == "setStoreCallBack") {
                progress_.warn(call + "; completion may never be reported: if the run does not end after the "
                                      "capture, stop it with Ctrl+C");
            } else {
                progress_.warn(call + "; the store settings may not be in effect, the recording may not be "
                                      "stored as asked");
            }
        }
    }

    void announce_start() {
        std::string line(messages::kWaitingForStart);
        line += format_start_stamp(args_.start_time);
        say(line);
    }

    bool wait_for_start_time() {
        // Held only for the wait; it ends before acquire() is called.
        const platform::PreciseTiming precise;
        // Recorded before waiting, so warn_if_late can tell a start time already past from a late
        // arming.
        wait_began_ms_ = context_.clock.now_ms();
        return wait_for_start(args_.start_time, context_.control.keep_waiting, context_.clock,
                              [&](std::int64_t now) { progress_.show_countdown(start_ms_ - now); });
    }

    // False on an interrupt. A completion from before the arming does not count.
    bool acquire() {
        // Cleared before the call, so only a completion reported from here on ends the loop.
        card::store_done.store(false);
        const std::int64_t called = context_.clock.now_ms();
        const int result = card::card_call("apply_datas_c", [this] { return apply_datas_c(card_.handle, card_.channel_mask); });
        const std::int64_t returned = context_.clock.now_ms();
        // Set even when apply_datas_c returns nonzero: the card may still have stored.
        armed_ = true;
        verdict_.armed();
        result_.armed_at_ms = called;
        result_.arm_returned_ms = returned;
        // Said only now: nothing but the sleep may stand between the wait and the arming.
        warn_if_late(called, returned);
        if (result != 0) {
            progress_.warn("card library: apply_datas_c returned " + std::to_string(result) +
                           "; acquisition may not have started, still waiting for completion: if none comes, "
                           "stop the run with Ctrl+C");
        }
        bool woken = false;
        while (!card::store_done.load()) {
            // store_done is checked before the wake flag, so a completion that arrives with an
            // interrupt still counts: with store_done true and woken true, the loop exits and the
            // run completes.
            if (woken || interrupted()) return false;
            look_at_output_space();
            // Shows milliseconds since apply_datas_c was called, not since the start second.
            progress_.show_acquiring(context_.clock.now_ms() - called);
            woken = context_.clock.sleep_ms(kPollPeriodMs);
        }
        result_.completed_at_ms = context_.clock.now_ms();
        return true;
    }

    // The card starts on the pulse after it is armed, somewhere inside
    // apply_datas_c: either end of the call at or after the start second means a
    // late capture. A start already past says all there is.
    void warn_if_late(std::int64_t called_ms, std::int64_t returned_ms) {
        const std::string stamp = format_start_stamp(args_.start_time);
        if (wait_began_ms_ >= start_ms_) {
            // From the start time itself, not its milliseconds, which are held to the 64-bit range.
            const std::int64_t began_s = wait_began_ms_ / 1000 - (wait_began_ms_ % 1000 < 0 ? 1 : 0);
            const std::int64_t began_ms = wait_began_ms_ - began_s * 1000;
            // Zero when start_time is past began_s, which cannot give a negative distance.
            const std::uint64_t whole = args_.start_time <= began_s ? distance(args_.start_time, began_s) : 0;
            char seconds[48];
            std::snprintf(seconds, sizeof seconds, "%" PRIu64 ".%03" PRId64 " s", whole,
                          args_.start_time <= began_s ? began_ms : 0);
            progress_.warn("start time " + stamp + " had passed " + seconds +
                           " before the wait began; armed at once, the capture starts late");
            return;
        }
        // Both ends before the start second: the card starts on time and nothing is said.
        if (called_ms < start_ms_ && returned_ms < start_ms_) return;
        const std::int64_t later = std::max(called_ms, returned_ms);
        const std::uint64_t spread = distance(std::min(called_ms, returned_ms), later);
        // With a short call only the later end is named: called at start +50 ms and returned at
        // +80 ms gives a spread of 30 and "armed 80 ms".
        if (spread <= kArmCallSpreadMs) {
            progress_.warn("acquisition armed " + std::to_string(distance(start_ms_, later)) +
                           " ms after the start second " + stamp + "; the capture starts at least one second late");
            return;
        }
        progress_.warn("acquisition armed up to " + std::to_string(distance(start_ms_, later)) +
                       " ms after the start second " + stamp + ": apply_datas_c was called " +
                       relative_to_start(called_ms) + " and returned " + relative_to_start(returned_ms) +
                       (called_ms >= start_ms_ ? "; the capture starts at least one second late"
                                               : "; the capture may start one second late"));
    }

    std::string relative_to_start(std::int64_t ms) const {
        return ms >= start_ms_ ? std::to_string(distance(start_ms_, ms)) + " ms after"
                               : std::to_string(distance(ms, start_ms_)) + " ms before";
    }

    // later - earlier for later >= earlier, exact over the whole 64-bit range.
    static std::uint64_t distance(std::int64_t earlier, std::int64_t later) {
        // Unsigned subtraction wraps modulo 2^64, so even INT64_MIN to INT64_MAX gives 2^64 − 1
        // exactly.
        return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
    }

    // c_deletedevice's result is said, not relied on: the run ends as it would.
    void release_card() {
        const int result = lease_.release();
        // A nonzero result is warned about and the run goes on to its usual end.
        if (result == 0) return;
        progress_.warn("card library: c_deletedevice returned " + std::to_string(result) +
                       "; the card may not have been released: if the next run cannot open it, restart the "
                       "station or reload the card's driver");
    }

    int cancel() {
        // Released before the cut-short check, matching the completed path in run_steps.
        release_card();
        warn_if_recording_cut_short();
        say(messages::kCancelled);
        result_.outcome = Outcome::cancelled;
        return kExitFailure;
    }

    int end_after_exception(const std::string& failure, bool release_threw) {
        result_.outcome = Outcome::error;
        // Chosen before the release attempt: held() still says whether there was a card to
        // release; a nonzero result or a throw below overrides it.
        std::string outcome = release_threw    ? "the card may not be released"
                              : lease_.held() ? "the card was released"
                                              : "the card was not held";
        try {
            if (const int result = lease_.release(); result != 0) {
                outcome = "c_deletedevice returned " + std::to_string(result) + ", the card may still be held";
            }
        } catch (const card::CardLibraryError& error) {
            outcome = "c_deletedevice then threw too (" + std::string(error.what()) + "), the card may still be held";
        }
        progress_.warn(failure + "; " + outcome + " and the run ended: " +
                       (failure == "out of memory" ? "free memory or raise the limit (ulimit -v), then run again"
                                                   : "check the card and its library, then run again"));
        return kExitFailure;
    }

    const RunArgs& args_;
    RunContext& context_;
    card::QuorCard& card_;
    ProgressLine progress_;
    // Before the lease: no job-control stop may hold the card, from the open
    // to the release, the lease's own on the way out included.
    const platform::JobStopGuard no_stops_while_held_;
    card::DeviceLease lease_;
    // Reads args_, which is declared earlier and so already bound; saturated by start_time_ms.
    const std::int64_t start_ms_ = start_time_ms(args_.start_time);
    std::int64_t wait_began_ms_ = 0;
    std::string output_folder_;
    std::optional<std::uint64_t> file_size_limit_;
    bool limit_exceeded_said_ = false;
    bool armed_ = false;  // apply_datas_c was called: the card may have stored
    CutShortVerdict verdict_;
    bool no_room_said_ = false;
    RunResult result_;
};

}  // namespace

// The CaptureRun temporary lives only for this call; its lease releases the card on the way out.
RunResult run_capture(const RunArgs& args, RunContext& context, card::QuorCard& card) {
    return CaptureRun(args, context, card).run();
}

RunResult run_capture(const RunArgs& args, RunContext& context) {
    // Owned for this call only; the card object is destroyed after the run returns.
    const auto card = std::make_unique<card::QuorCard>();
    return run_capture(args, context, *card);
}

}  // namespace quorcap::run
