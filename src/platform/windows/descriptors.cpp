/*
 * Reports no descriptor shortage, because descriptor_shortage returns empty text.
 */
#include "platform/descriptors.h"

namespace quorcap::platform {

std::string descriptor_shortage() { return {}; }

}  // namespace quorcap::platform
