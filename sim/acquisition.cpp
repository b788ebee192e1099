#include "acquisition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "report.h"
#include "signal_source.h"

namespace quorcap::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Paced: blocks of 50 ms of samples, so that a stop is noticed promptly.
// Unpaced: 2 MiB blocks, large writes.
std::uint64_t block_samples(const AcquisitionJob& job) {
    const std::uint64_t block = job.paced ? std::max<std::uint64_t>(job.plan.sample_rate / 20, 1) : 1u << 20;
    return std::min(block, job.plan.samples_per_channel);
}

}  // namespace

AcquisitionOutcome run_acquisition(const AcquisitionJob& job, const std::atomic<bool>& stop,
                                   const std::function<void()>& on_block) {
    const std::string first_sample = utc_datetime(wall_clock_ms());
    const auto started = Clock::now();

    std::vector<std::unique_ptr<ChannelRecording>> recordings;
    std::vector<SignalSource> sources;
    for (const auto& [channel, path] : job.channels) {
        recordings.push_back(std::make_unique<ChannelRecording>(path, channel));
        sources.emplace_back(channel);
    }

    AcquisitionOutcome outcome;
    const std::uint64_t block = block_samples(job);
    std::vector<std::int16_t> samples;
    while (outcome.samples_per_channel < job.plan.samples_per_channel) {
        if (stop.load()) {
            outcome.stopped = true;
            break;
        }
        const std::uint64_t n = std::min(block, job.plan.samples_per_channel - outcome.samples_per_channel);
        const std::uint64_t done = outcome.samples_per_channel + n;
        // The block's last sample exists only once its time has come.
        const auto due = started + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(done) /
                                                                     static_cast<double>(job.plan.sample_rate)));
        if (job.paced) std::this_thread::sleep_until(due);
        samples.resize(n);
        for (std::size_t i = 0; i < recordings.size(); ++i) {
            sources[i].fill(samples);
            recordings[i]->write(samples);
        }
        outcome.samples_per_channel = done;
        if (job.paced) {
            const double lag = std::chrono::duration<double, std::milli>(Clock::now() - due).count();
            outcome.max_lag_ms = std::max(outcome.max_lag_ms, lag);
        }
        if (on_block) on_block();
        // A machine too busy for a while: storing falls behind real time.
        if (job.paced && job.stall_ms > 0 && done == std::min(block, job.plan.samples_per_channel)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(job.stall_ms));
        }
    }

    // A lag of a few milliseconds is scheduling; more means storing could not keep up.
    // Aside: on a stopped terminal the line must not hold the completion.
    if (outcome.max_lag_ms > 100) {
        report_aside("storing fell behind real time by up to " + std::to_string(std::llround(outcome.max_lag_ms)) +
               " ms");
    }
    for (auto& recording : recordings) {
        RecordingFacts facts;
        facts.channel = recording->channel();
        facts.plan = job.plan;
        facts.store = job.store;
        facts.first_sample_utc = first_sample;
        facts.complete = !outcome.stopped;
        facts.max_lag_ms = outcome.max_lag_ms;
        recording->finish(facts);
    }
    return outcome;
}

}  // namespace quorcap::sim
