#pragma once

// The JSON the program and the simulated card write (run records, SigMF
// metadata), read and printed through functions compiled once for every test:
// nlohmann's parser and printer took half the compile of each file that used
// them directly.
#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

namespace quorcap::test {

// Throws nlohmann::json::parse_error on text that is not JSON.
nlohmann::json parse_json(const std::string& text);
// A discarded value (is_discarded()) for text that is not JSON.
nlohmann::json parse_json_or_discarded(const std::string& text);
bool is_json(const std::string& text);
std::string json_text(const nlohmann::json& value);

}  // namespace quorcap::test

namespace nlohmann {
// How GoogleTest shows a value in a failure (found by argument-dependent lookup).
void PrintTo(const json& value, std::ostream* os);
}  // namespace nlohmann
