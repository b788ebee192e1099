#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorcap::test {

// Discarded (is_discarded()) when the file is not JSON; a missing file also fails the test.
nlohmann::json read_sigmf_meta(const std::string& path);
// The fields the SigMF schema requires of a recording, with their types.
void expect_valid_sigmf(const nlohmann::json& meta);

}  // namespace quorcap::test
