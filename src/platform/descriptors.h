#pragma once

#include <string>

namespace quorcap::platform {

// The card library opens files of its own (a recording per channel, a log):
// fewer than this many free descriptors and it may fail without saying so.
inline constexpr int kDescriptorsForTheCard = 8;

// Text after "quorcap: "; always empty on Windows, where handles have no such small limit.
std::string descriptor_shortage();

}  // namespace quorcap::platform
