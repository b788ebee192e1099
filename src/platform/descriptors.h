#pragma once

#include <string>

namespace quorcap::platform {

// The card library opens files of its own (a recording per channel, a log):
// fewer than this many free descriptors and it may fail without saying so.
inline constexpr int kDescriptorsForTheCard = 8;

// A warning (text after "quorcap: ") when fewer than kDescriptorsForTheCard
// file descriptors are free under the process's limit; empty otherwise, and
// always on Windows, where handles have no such small limit.
std::string descriptor_shortage();

}  // namespace quorcap::platform
