#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "run/cut_short.h"

namespace quorcap::run {

// How a run that got past the argument count ended, or that it has not yet.
enum class Outcome {
    running,              // written at the start; a reader finding it after the run knows it was killed
    completed,            // the card reported storing complete
    cancelled,            // an interrupt
    open_failed,          // c_createdevice or openDev_c failed
    parameters_rejected,  // the card refused the settings
    refused,              // the card lock or the output path refused the run
    error,                // an exception or another unexpected failure
    library_unusable,     // the card library is missing or not usable
    force_quit,           // a further interrupt ended the process with the card still held
};

std::string_view outcome_name(Outcome outcome);

// Written to the run record as it is.
struct RunResult {
    Outcome outcome = Outcome::error;
    int exit_status = 1;
    std::optional<std::int64_t> armed_at_ms;      // the station clock when apply_datas_c was called
    std::optional<std::int64_t> arm_returned_ms;  // ... and when it returned
    std::optional<std::int64_t> completed_at_ms;  // when the completion was seen
    platform::ClockSyncFacts clock;
    // True: a write of the recording must have failed (over the file-size
    // limit, or the file system seen full); false: none can have; nothing:
    // quorcap cannot tell.
    std::optional<bool> recording_cut_short = false;
    OutputSpace output_space;
    // What c_deletedevice answered: true when it returned 0 or the card was never held.
    bool card_released = true;
};

struct RunRecord : RunResult {
    std::int64_t start_time = 0;        // seconds since 1970, as converted
    std::vector<std::string> warnings;  // as printed, without "quorcap: "
    std::string library;                // the card library loaded, its full path
    bool simulated = false;
    int channels = 0;
    std::string file_path;  // as given
    std::int64_t pid = 0;
    std::int64_t started_at_ms = 0;  // the station clock when the run began
};

// start_time·1000 − armed_at_ms, negative when armed late; empty when the card
// was never armed. Held to the 64-bit range.
std::optional<std::int64_t> arm_lead_ms(const RunRecord& record);

// The record as one JSON object, one key per line, ending in a newline. It
// starts with kRecordStart, by which a later run knows a file it may replace.
std::string record_json(const RunRecord& record);
// The same text in two parts, before and after the exit status's digits: a
// signal handler writes the status between them with nothing allocated.
struct RecordAroundStatus {
    std::string before_status;
    std::string after_status;
};
RecordAroundStatus record_json_around_status(const RunRecord& record);
inline constexpr std::string_view kRecordStart = "{\n  \"record_version\": ";

// Strict: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes);

// `bytes` as a JSON string, quotes included. A text that is valid UTF-8 passes
// as it is. One that is not (a GBK path from a Chinese Windows station) is
// written byte for byte, each byte from 0x80 up as \u0080 ... \u00ff, so that
// nothing is lost or replaced: encoding the string as Latin-1 gives the bytes.
std::string json_string(std::string_view bytes);

}  // namespace quorcap::run
