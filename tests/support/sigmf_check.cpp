#include "sigmf_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "json_text.h"

namespace quorcap::test {

nlohmann::json read_sigmf_meta(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return parse_json_or_discarded({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

void expect_valid_sigmf(const nlohmann::json& meta) {
    ASSERT_TRUE(meta.is_object());
    ASSERT_TRUE(meta.contains("global") && meta["global"].is_object());
    const auto& global = meta["global"];
    ASSERT_TRUE(global.contains("core:datatype"));
    EXPECT_EQ(global["core:datatype"], "ri16_le");
    ASSERT_TRUE(global.contains("core:version") && global["core:version"].is_string());
    EXPECT_EQ(global["core:version"], "1.0.0");
    EXPECT_TRUE(global["core:sample_rate"].is_number());
    EXPECT_EQ(global["core:num_channels"], 1);
    EXPECT_TRUE(global["core:hw"].is_string());
    for (const auto& extension : global["core:extensions"]) {
        EXPECT_TRUE(extension["name"].is_string() && extension["version"].is_string() &&
                    extension["optional"].is_boolean());
    }
    ASSERT_TRUE(meta.contains("captures") && meta["captures"].is_array() && !meta["captures"].empty());
    for (const auto& capture : meta["captures"]) {
        EXPECT_TRUE(capture["core:sample_start"].is_number_unsigned());
        const std::string datetime = capture.value("core:datetime", "");
        EXPECT_EQ(datetime.size(), 24u) << datetime;  // 2026-12-11T15:00:00.000Z
        EXPECT_EQ(datetime.back(), 'Z');
    }
    ASSERT_TRUE(meta.contains("annotations") && meta["annotations"].is_array());
}

}  // namespace quorcap::test
