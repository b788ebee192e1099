#include "run/run_record.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace quorcap::run {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` (no overlong forms,
// no surrogates, nothing past U+10FFFF); 0 when there is none.
std::size_t utf8_sequence(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    // Leads C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    // Any other lead (continuation bytes 80 to BF, C0, C1, F5 to FF) starts no valid sequence.
    return 0;
}

void append_byte_escape(std::string& out, unsigned char value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

std::string json_number(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : "null";
}

std::string json_number(std::optional<std::uint64_t> value) {
    return value ? std::to_string(*value) : "null";
}

std::string json_bool(std::optional<bool> value) {
    if (!value) return "null";
    return *value ? "true" : "false";
}

// To the microsecond, the kernel's own unit, without trailing zeros.
std::string json_real(std::optional<double> value) {
    if (!value) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", *value);
    std::string out = text;
    // Trailing zeros go: 12.500 becomes 12.5, and 3.000 becomes "3." and then 3 once the point is
    // dropped.
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::completed: return "completed";
    case Outcome::cancelled: return "cancelled";
    case Outcome::open_failed: return "open_failed";
    case Outcome::parameters_rejected: return "parameters_rejected";
    case Outcome::refused: return "refused";
    case Outcome::running: return "running";
    case Outcome::library_unusable: return "library_unusable";
    case Outcome::force_quit: return "force_quit";
    case Outcome::error: break;
    }
    // error and any value outside the enum both give "error".
    return "error";
}

std::optional<std::int64_t> arm_lead_ms(const RunRecord& record) {
    if (!record.armed_at_ms) return std::nullopt;
    // Clamped, not wrapped: start times saturate at the 64-bit limits.
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Seconds to milliseconds, for example 5000 s to 5000000 ms; past max / 1000 the product would
    // overflow, so it saturates instead.
    const std::int64_t start_ms = record.start_time > max / 1000   ? max
                                  : record.start_time < min / 1000 ? min
                                                                   : record.start_time * 1000;
    const std::int64_t armed = *record.armed_at_ms;
    // start_ms - armed overflows exactly when these bounds are passed, so the result saturates.
    // Example: start 5000000 ms and armed 4999000 ms give a lead of 1000 ms.
    if (armed > 0 && start_ms < min + armed) return min;
    if (armed < 0 && start_ms > max + armed) return max;
    return start_ms - armed;
}

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // An ASCII byte counts as one; any other byte must begin a whole valid sequence, or the
        // text is not UTF-8.
        const std::size_t length = static_cast<unsigned char>(bytes.front()) < 0x80 ? 1 : utf8_sequence(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string json_string(std::string_view bytes) {
    // Byte for byte unless the whole text is UTF-8: a reader then gets the exact
    // bytes back by encoding the string as Latin-1.
    const bool as_bytes = !valid_utf8(bytes);
    std::string out = "\"";
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control bytes and DEL are always escaped; bytes from 0x80 up only when the
            // text failed the UTF-8 check, so valid multibyte text passes whole.
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && as_bytes)) {
                append_byte_escape(out, c);
            } else {
                out += byte;
            }
        }
    }
    out += '"';
    return out;
}

std::string record_json(const RunRecord& record) {
    const RecordAroundStatus parts = record_json_around_status(record);
    // The whole record, with the exit status put between the two halves.
    return parts.before_status + std::to_string(record.exit_status) + parts.after_status;
}

RecordAroundStatus record_json_around_status(const RunRecord& record) {
    std::string warnings = "[";
    for (std::size_t i = 0; i < record.warnings.size(); ++i) {
        // Each warning on its own line; an empty list prints as [].
        warnings += (i == 0 ? "\n    " : ",\n    ") + json_string(record.warnings[i]);
    }
    warnings += record.warnings.empty() ? "]" : "\n  ]";

    std::string out = "{\n";
    const auto key = [&out](std::string_view name, const std::string& value, bool last = false) {
        out += "  \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    key("record_version", "1");
    key("outcome", json_string(outcome_name(record.outcome)));
    out += "  \"exit_status\": ";
    // The text so far ends just after the exit_status key and becomes before_status; out restarts
    // with the comma that follows the status.
    RecordAroundStatus parts{std::move(out), {}};
    out = ",\n";
    key("start_time", std::to_string(record.start_time));
    key("started_at_ms", std::to_string(record.started_at_ms));
    key("armed_at_ms", json_number(record.armed_at_ms));
    key("arm_returned_ms", json_number(record.arm_returned_ms));
    key("arm_lead_ms", json_number(arm_lead_ms(record)));
    key("completed_at_ms", json_number(record.completed_at_ms));
    key("clock", "{\"synchronized\": " + json_bool(record.clock.synchronized) +
                     ", \"max_error_ms\": " + json_real(record.clock.max_error_ms) + "}");
    key("warnings", warnings);
    key("recording_cut_short", json_bool(record.recording_cut_short));
    key("output_space", "{\"least_free_bytes\": " + json_number(record.output_space.least_free_bytes) +
                            ", \"at_end_free_bytes\": " + json_number(record.output_space.at_end_free_bytes) + "}");
    key("card_released", json_bool(record.card_released));
    key("library", json_string(record.library));
    key("simulated", json_bool(record.simulated));
    key("channels", std::to_string(record.channels));
    key("file_path", json_string(record.file_path));
    // last = true: the final key takes no trailing comma.
    key("pid", std::to_string(record.pid), true);
    out += "}\n";
    parts.after_status = std::move(out);
    return parts;
}

}  // namespace quorcap::run
