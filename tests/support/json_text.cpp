/*
 * Thin wrappers over nlohmann's parse, accept and dump; PrintTo lets GoogleTest show a json value
 * in a failure as its compact dump.
 */
#include "json_text.h"

#include <ostream>

namespace quorcap::test {

nlohmann::json parse_json(const std::string& text) { return nlohmann::json::parse(text); }

nlohmann::json parse_json_or_discarded(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

bool is_json(const std::string& text) { return nlohmann::json::accept(text); }

std::string json_text(const nlohmann::json& value) { return value.dump(); }

}  // namespace quorcap::test

namespace nlohmann {
void PrintTo(const json& value, std::ostream* os) { *os << value.dump(); }
}  // namespace nlohmann
