#pragma once

#include <cstdint>
#include <vector>

namespace quorcap::sim {

// One channel's samples: a sine whose frequency depends on the channel, plus a
// little noise, read from a precomputed table that repeats seamlessly.
class SignalSource {
public:
    static constexpr std::size_t kTableSize = 65'536;

    explicit SignalSource(int channel);

    // Cycles of the sine in one table: the frequency is cycles x rate / kTableSize.
    static int cycles_per_table(int channel) { return 64 + 32 * channel; }

    // Fills `out` with the next out.size() samples.
    void fill(std::vector<std::int16_t>& out);

private:
    std::vector<std::int16_t> table_;
    std::size_t position_ = 0;
};

}  // namespace quorcap::sim
