#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_settings.h"

namespace quorcap::sim {

// The store setup as setStorePara received it.
struct StoreSettings {
    int mode = 0;
    std::int64_t value = 0;
    int reserved = 0;
    std::int64_t reserved64 = 0;
    bool enable = false;
};

// What the meta file of one channel's recording says.
struct RecordingFacts {
    int channel = 0;
    AcquisitionPlan plan;
    StoreSettings store;
    std::string first_sample_utc;  // ISO 8601 with milliseconds, e.g. 2026-12-11T15:00:00.000Z
    std::uint64_t samples_written = 0;
    bool complete = false;
    std::string error;  // empty when every sample was written
    double max_lag_ms = 0;
};

// The SigMF metadata of a single-channel ri16_le recording, as the meta file's
// JSON text (indented by 2, no final newline).
std::string sigmf_meta(const RecordingFacts& facts);

// <base>_ch<i>.sigmf-data and .sigmf-meta
std::string data_file_name(const std::string& base, int channel);
std::string meta_file_name(const std::string& base, int channel);

// Milliseconds since 1970 as ISO 8601 UTC with milliseconds.
std::string utc_datetime(std::int64_t ms_since_epoch);

// One channel's data file, written block by block. A write error is reported on
// standard error once, with the path and the reason; the file is then cut back
// to the last whole block so that it holds exactly samples_written() samples.
class ChannelRecording {
public:
    ChannelRecording(std::string base_path, int channel);
    ~ChannelRecording();
    ChannelRecording(const ChannelRecording&) = delete;
    ChannelRecording& operator=(const ChannelRecording&) = delete;

    void write(const std::vector<std::int16_t>& samples);
    // Closes the data file and writes the meta file. facts.samples_written and
    // facts.error are filled in from this recording.
    void finish(RecordingFacts facts);

    int channel() const { return channel_; }
    std::uint64_t samples_written() const { return samples_written_; }

private:
    void fail(const std::string& what, int error_number);

    std::string base_;
    int channel_;
    std::string data_path_;
    std::FILE* file_ = nullptr;
    std::uint64_t samples_written_ = 0;
    std::string error_;
};

}  // namespace quorcap::sim
