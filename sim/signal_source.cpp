/*
 * Builds a per-channel table of one sine plus Gaussian noise at construction, then serves samples
 * by copying from it in a circle.
 */
#include "signal_source.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorcap::sim {

SignalSource::SignalSource(int channel) : table_(kTableSize) {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kAmplitude = 8000.0;
    // Seeding with channel + 1 gives each channel different noise that comes out the same on every
    // run.
    std::mt19937 noise_source(static_cast<unsigned>(channel) + 1);
    std::normal_distribution<double> noise(0.0, 80.0);
    // A whole number of cycles fits the table, so its end meets its start and wrapping adds no
    // jump; channel 0 has 64 cycles.
    const double step = kTwoPi * cycles_per_table(channel) / static_cast<double>(kTableSize);
    for (std::size_t i = 0; i < kTableSize; ++i) {
        const double value = kAmplitude * std::sin(step * static_cast<double>(i)) + noise(noise_source);
        table_[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
}

void SignalSource::fill(std::vector<std::int16_t>& out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t n = std::min(out.size() - done, kTableSize - position_);
        std::copy_n(table_.begin() + static_cast<std::ptrdiff_t>(position_), n,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
        // position_ carries over between calls, so consecutive blocks continue the waveform.
        position_ = (position_ + n) % kTableSize;
    }
}

}  // namespace quorcap::sim
