/*
 * Tests the run record's text form: json_string's escaping of arbitrary bytes, the exact key
 * layout of record_json, the split made by record_json_around_status, outcome_name's words,
 * arm_lead_ms's saturating arithmetic and how max_error_ms is printed. completed_run builds one
 * fully filled record that several tests share, and the default RunRecord shows what unset fields
 * become. Exact string comparisons fix the form, and test::parse_json checks that a JSON parser
 * reads the same values back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string>

#include "run/run_record.h"
#include "json_text.h"

namespace quorcap::run {
namespace {

// One escaping row: name becomes the gtest case name, bytes is the raw input and json is the exact
// expected output, quotes included.
struct EscapeCase {
    const char* name;
    std::string bytes;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<EscapeCase> {};

// The exact comparison fixes the escape chosen for each byte, and is_json catches any output a
// parser would reject even when the expected text itself is wrong.
TEST_P(JsonString, WritesTheTextAsAValidJsonString) {
    const auto& c = GetParam();
    const std::string written = json_string(c.bytes);
    EXPECT_EQ(written, c.json);
    // Whatever it holds, a JSON parser takes it.
    EXPECT_TRUE(test::is_json(written)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonString,
    ::testing::Values(
        EscapeCase{"plain_path", "capture/try", "\"capture/try\""},
        EscapeCase{"empty", "", "\"\""},
        EscapeCase{"quotes", "my \"run\"", "\"my \\\"run\\\"\""},
        EscapeCase{"windows_path", "D:\\data\\run1", "\"D:\\\\data\\\\run1\""},
        EscapeCase{"trailing_backslash_trap", "D:\\my data\"", "\"D:\\\\my data\\\"\""},
        EscapeCase{"named_controls", "a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
        EscapeCase{"other_controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        EscapeCase{"nul_byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        EscapeCase{"utf8_passes", "/data/\xe9\x87\x87\xe9\x9b\x86", "\"/data/\xe9\x87\x87\xe9\x9b\x86\""},
        EscapeCase{"utf8_four_bytes", "\xf0\x9f\x93\x88", "\"\xf0\x9f\x93\x88\""},
        // 采集 in GBK: C9 BC alone would pass for UTF-8, so the whole text goes byte for byte.
        EscapeCase{"gbk_bytes", "D:\\\xb2\xc9\xbc\xaf", "\"D:\\\\\\u00b2\\u00c9\\u00bc\\u00af\""},
        EscapeCase{"lone_continuation", "a\x80", "\"a\\u0080\""},
        EscapeCase{"truncated_sequence", "\xe9\x87", "\"\\u00e9\\u0087\""},
        EscapeCase{"overlong_slash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        EscapeCase{"past_unicode", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes come back exactly, the way the record's documentation tells a reader.
TEST(JsonString, NonUtf8TextReadsBackAsLatin1Bytes) {
    // Besides the high bytes, the text holds a backslash, a quote and a 0x01 control, so the
    // read-back also covers the ordinary escapes.
    const std::string gbk = "D:\\\xb2\xc9\xbc\xaf\\\"x\x01";
    const std::string read = test::parse_json(json_string(gbk)).get<std::string>();
    std::string bytes;
    // Decoded UTF-8 of code points U+0000..U+00FF back to one byte each.
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto c = static_cast<unsigned char>(read[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            // Only U+0080..U+00FF can appear here, so the lead byte is 0xC2 or 0xC3; for example
            // 0xB2 reads back as C2 B2, giving ((0xC2 & 3) << 6) | (0xB2 & 0x3F) = 0x80 | 0x32 =
            // 0xB2.
            bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(read[++i]) & 0x3F));
        }
    }
    EXPECT_EQ(bytes, gbk);
}

// Builds a record with every key set; 1797000000 s is 1797000000000 ms, so armed_at_ms
// 1796999999502 gives an arm lead of 498 ms in the expected text.
RunRecord completed_run() {
    RunRecord record;
    record.outcome = Outcome::completed;
    record.exit_status = 0;
    record.start_time = 1797000000;
    record.armed_at_ms = 1796999999502;
    record.arm_returned_ms = 1796999999503;
    record.completed_at_ms = 1797000002110;
    record.clock = {true, 12.5};
    record.warnings = {"a \"quoted\" warning"};
    record.library = "/opt/quorcap/lib/libVelmor_ADCardx64.so";
    record.simulated = true;
    record.channels = 2;
    record.file_path = "capture/try";
    record.pid = 12345;
    record.output_space = {1'048'576, 2'097'152};
    record.started_at_ms = 1796999990000;
    return record;
}

// Key order is the serializer's, not the order fields are set in completed_run;
// recording_cut_short and card_released, which completed_run does not set, show what a record
// holds without them. Nested objects stay on one line, each warning gets its own line, and the
// text ends with a newline.
TEST(RecordJson, HoldsEveryKeyInTheAgreedForm) {
    EXPECT_EQ(record_json(completed_run()),
              "{\n"
              "  \"record_version\": 1,\n"
              "  \"outcome\": \"completed\",\n"
              "  \"exit_status\": 0,\n"
              "  \"start_time\": 1797000000,\n"
              "  \"started_at_ms\": 1796999990000,\n"
              "  \"armed_at_ms\": 1796999999502,\n"
              "  \"arm_returned_ms\": 1796999999503,\n"
              "  \"arm_lead_ms\": 498,\n"
              "  \"completed_at_ms\": 1797000002110,\n"
              "  \"clock\": {\"synchronized\": true, \"max_error_ms\": 12.5},\n"
              "  \"warnings\": [\n"
              "    \"a \\\"quoted\\\" warning\"\n"
              "  ],\n"
              "  \"recording_cut_short\": false,\n"
              "  \"output_space\": {\"least_free_bytes\": 1048576, \"at_end_free_bytes\": 2097152},\n"
              "  \"card_released\": true,\n"
              "  \"library\": \"/opt/quorcap/lib/libVelmor_ADCardx64.so\",\n"
              "  \"simulated\": true,\n"
              "  \"channels\": 2,\n"
              "  \"file_path\": \"capture/try\",\n"
              "  \"pid\": 12345\n"
              "}\n");
}

// A later run replaces a file only when it starts so.
TEST(RecordJson, StartsWithTheMarkOfARunRecord) {
    EXPECT_TRUE(record_json(completed_run()).starts_with(kRecordStart));
    // A default record must carry the mark too, so even a record written for a run that did
    // nothing can be replaced later.
    EXPECT_TRUE(record_json(RunRecord{}).starts_with(kRecordStart));
}

// A force quit writes its status between the two parts: they hold the rest of
// the record, whatever the status.
TEST(RecordJson, AroundTheStatusIsTheRecordWithoutIt) {
    // Statuses of one and of three digits, so neither part may depend on how wide the status is.
    for (const int status : {0, 1, 130, 143}) {
        RunRecord record = completed_run();
        record.exit_status = status;
        const RecordAroundStatus parts = record_json_around_status(record);
        EXPECT_TRUE(parts.before_status.ends_with("\"exit_status\": "));
        EXPECT_TRUE(parts.after_status.starts_with(",\n  \"start_time\": "));
        // Joining the two parts around the status digits must rebuild record_json byte for byte.
        EXPECT_EQ(parts.before_status + std::to_string(status) + parts.after_status, record_json(record));
    }
}

TEST(RecordJson, UnknownsAreNull) {
    // Only the outcome is set, so every other value comes from RunRecord's defaults, including
    // exit_status 1.
    RunRecord record;
    record.outcome = Outcome::refused;
    const auto json = test::parse_json(record_json(record));
    EXPECT_EQ(json["outcome"], "refused");
    EXPECT_EQ(json["exit_status"], 1);
    for (const char* key : {"armed_at_ms", "arm_returned_ms", "arm_lead_ms", "completed_at_ms"}) {
        EXPECT_TRUE(json[key].is_null()) << key;
    }
    EXPECT_TRUE(json["clock"]["synchronized"].is_null());
    EXPECT_TRUE(json["clock"]["max_error_ms"].is_null());
    // An empty warnings list is written as [] rather than null.
    EXPECT_EQ(json["warnings"], nlohmann::json::array());
    EXPECT_TRUE(json["output_space"]["least_free_bytes"].is_null());
    EXPECT_TRUE(json["output_space"]["at_end_free_bytes"].is_null());
    // recording_cut_short is optional but holds a value by default; only after reset is it written
    // as null.
    record.recording_cut_short.reset();
    EXPECT_TRUE(test::parse_json(record_json(record))["recording_cut_short"].is_null());
}

struct OutcomeCase {
    Outcome outcome;
    const char* name;
};

class OutcomeNames : public ::testing::TestWithParam<OutcomeCase> {};

// Every enumerator is listed once, and the name string doubles as the test name, so names must
// stay unique identifiers.
TEST_P(OutcomeNames, AreTheAgreedWords) { EXPECT_EQ(outcome_name(GetParam().outcome), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(All, OutcomeNames,
                         ::testing::Values(OutcomeCase{Outcome::completed, "completed"},
                                           OutcomeCase{Outcome::cancelled, "cancelled"},
                                           OutcomeCase{Outcome::open_failed, "open_failed"},
                                           OutcomeCase{Outcome::parameters_rejected, "parameters_rejected"},
                                           OutcomeCase{Outcome::refused, "refused"},
                                           OutcomeCase{Outcome::error, "error"},
                                           OutcomeCase{Outcome::running, "running"},
                                           OutcomeCase{Outcome::library_unusable, "library_unusable"},
                                           OutcomeCase{Outcome::force_quit, "force_quit"}),
                         [](const auto& info) { return std::string(info.param.name); });

// lead is the expected arm_lead_ms result; nullopt for both armed_at_ms and lead means a run that
// never armed.
struct LeadCase {
    const char* name;
    std::int64_t start_time;
    std::optional<std::int64_t> armed_at_ms;
    std::optional<std::int64_t> lead;
};

class ArmLead : public ::testing::TestWithParam<LeadCase> {};

TEST_P(ArmLead, IsTheStartLessTheArmingHeldToTheRange) {
    RunRecord record;
    record.start_time = GetParam().start_time;
    record.armed_at_ms = GetParam().armed_at_ms;
    // The lead is start_time * 1000 minus armed_at_ms, where both the multiplication and the
    // subtraction saturate at the int64_t limits.
    EXPECT_EQ(arm_lead_ms(record), GetParam().lead);
}

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
// Worked: late gives 1797000000000 - 1797000000744 = -744; with start kMax the product clamps to
// kMax, so armed -5 would overflow and clamps to kMax again; with start kMin the product clamps to
// kMin, and subtracting a positive value stays at kMin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArmLead,
    ::testing::Values(LeadCase{"early", 1797000000, 1796999999502, 498},
                      LeadCase{"late", 1797000000, 1797000000744, -744},
                      LeadCase{"never_armed", 1797000000, std::nullopt, std::nullopt},
                      LeadCase{"start_time_zero", 0, 1796999999502, -1796999999502},
                      LeadCase{"start_past_the_range", kMax, 1796999999502, kMax - 1796999999502},
                      LeadCase{"armed_before_1970_with_start_past_the_range", kMax, -5, kMax},
                      LeadCase{"start_below_the_range", kMin, 1796999999502, kMin}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordJson, MaxErrorKeepsItsDigits) {
    RunRecord record;
    // Printed in the shortest form with no exponent and no trailing .0: 1e12 as 1000000000000 and
    // 0.0 as 0.
    for (const auto& [value, text] : {std::pair{16000.0, "16000"}, {0.001, "0.001"}, {12.5, "12.5"}, {0.0, "0"}, {1e12, "1000000000000"}}) {
        record.clock.max_error_ms = value;
        // The closing brace in the searched text holds because max_error_ms is the last key of the
        // clock object.
        EXPECT_NE(record_json(record).find(std::string("\"max_error_ms\": ") + text + "}"), std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace quorcap::run
