/*
 * Writes one channel's recording as a SigMF pair: a raw data file of int16 samples and a JSON meta
 * file. ChannelRecording creates the data file on construction and appends each block with write.
 * finish closes the data file and turns RecordingFacts, completed with this recording's count and
 * error, into the meta file through sigmf_meta. Only the first failure is kept as error text; it
 * is reported once and carried into the meta file, which then marks the recording incomplete.
 */
#include "recording.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "report.h"

namespace quorcap::sim {

// The data file is the int16 vector's memory as it stands, so the ri16_le datatype the meta claims
// holds only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "samples are written as ri16_le from memory");

std::string sigmf_meta(const RecordingFacts& facts) {
    nlohmann::json global = {
        {"core:datatype", "ri16_le"},
        {"core:sample_rate", static_cast<double>(facts.plan.sample_rate)},
        {"core:version", "1.0.0"},
        {"core:num_channels", 1},
        {"core:hw", "quorcap simulated A/D card (stand-in for Velmor_ADCardx64)"},
        {"core:recorder", "Velmor_ADCardx64 simulated card library"},
        {"core:extensions", nlohmann::json::array({{{"name", "quorcap"}, {"version", "1.0.0"}, {"optional", true}}})},
        {"quorcap:channel", facts.channel},
        {"quorcap:setting_a", facts.plan.setting_a},
        {"quorcap:setting_b", facts.plan.setting_b},
        {"quorcap:setting_c", facts.plan.setting_c},
        {"quorcap:store_mode", facts.store.mode},
        {"quorcap:store_value", facts.store.value},
        {"quorcap:samples_requested", facts.plan.samples_per_channel},
        {"quorcap:samples_written", facts.samples_written},
        {"quorcap:complete", facts.complete},
        {"quorcap:max_lag_ms", facts.max_lag_ms},
    };
    // The error key is added only when the recording hit a failure; otherwise the meta has no such
    // key.
    if (!facts.error.empty()) global["quorcap:error"] = facts.error;
    const nlohmann::json meta = {
        {"global", global},
        {"captures", nlohmann::json::array({{{"core:sample_start", 0}, {"core:datetime", facts.first_sample_utc}}})},
        {"annotations", nlohmann::json::array()},
    };
    // A path in the error may be in the station's code page, not UTF-8.
    return meta.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For base "run" and channel 3 this gives run_ch3.sigmf-data, and meta_file_name gives
// run_ch3.sigmf-meta.
std::string data_file_name(const std::string& base, int channel) {
    return base + "_ch" + std::to_string(channel) + ".sigmf-data";
}

std::string meta_file_name(const std::string& base, int channel) {
    return base + "_ch" + std::to_string(channel) + ".sigmf-meta";
}

std::string utc_datetime(std::int64_t ms_since_epoch) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds{ms_since_epoch}};
    // floor rounds toward the past, so even before 1970 time minus day stays within one day; for
    // example, 1500 ms gives 1970-01-01T00:00:01.500Z.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

ChannelRecording::ChannelRecording(std::string base_path, int channel)
    : base_(std::move(base_path)), channel_(channel), data_path_(data_file_name(base_, channel)) {
    // Creates or truncates the file at once; if that fails, file_ stays null, the error is kept
    // and every later write is skipped.
    file_ = std::fopen(data_path_.c_str(), "wb");
    if (file_ == nullptr) fail("cannot create", errno);
}

ChannelRecording::~ChannelRecording() {
    if (file_ != nullptr) std::fclose(file_);
}

// Only the first failure is kept and reported, so a cascade of follow-on errors adds no lines.
void ChannelRecording::fail(const std::string& what, int error_number) {
    if (!error_.empty()) return;
    error_ = what + " " + data_path_ + ": " + std::strerror(error_number);
    report(error_);
}

void ChannelRecording::write(const std::vector<std::int16_t>& samples) {
    if (file_ == nullptr || !error_.empty()) return;
    // Cleared so that a short write which sets no errno can be recognised and reported as EIO.
    errno = 0;
    const bool written = std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), file_) == samples.size();
    // Each block is flushed, so samples_written_ counts only samples handed to the system; a
    // failed flush counts the whole block as unwritten.
    if (written && std::fflush(file_) == 0) {
        samples_written_ += samples.size();
        return;
    }
    fail("cannot write", errno != 0 ? errno : EIO);
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    // Cuts off any part of the failed block: after 3000 counted samples the file keeps exactly
    // 3000 x kBytesPerSample bytes.
    std::filesystem::resize_file(data_path_, samples_written_ * kBytesPerSample, ignored);
}

void ChannelRecording::finish(RecordingFacts facts) {
    if (file_ != nullptr) {
        // A failing close can lose buffered data, so it becomes the error unless an earlier one
        // was already kept.
        if (std::fclose(file_) != 0) fail("cannot close", errno);
        file_ = nullptr;
    }
    facts.samples_written = samples_written_;
    facts.error = error_;
    // Complete needs the caller's flag, no error and exactly the planned count; a run that wrote
    // 500 of 1000 samples stays incomplete.
    facts.complete = facts.complete && error_.empty() && samples_written_ == facts.plan.samples_per_channel;
    const std::string meta_path = meta_file_name(base_, channel_);
    std::ofstream meta(meta_path, std::ios::binary | std::ios::trunc);
    meta << sigmf_meta(facts) << '\n';
    meta.close();
    if (!meta) report("cannot write " + meta_path + ": " + std::strerror(errno));
}

}  // namespace quorcap::sim
