/*
 * Counts closed descriptor numbers below the soft open-file limit with fcntl, stopping once
 * kDescriptorsForTheCard are found. It returns an empty string when enough are free, or when the
 * limit is unlimited or cannot be read; otherwise it returns advice naming the shortfall.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors.h"

namespace quorcap::platform {

std::string descriptor_shortage() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    int free = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur && free < kDescriptorsForTheCard; ++fd) {
        if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
    }
    if (free >= kDescriptorsForTheCard) return {};
    // Example, if the constant were 8: with a limit of 1024 and 3 free, the advice is 1024 + 5 =
    // 1029.
    return "only " + std::to_string(free) + " file descriptors are free under the limit of " +
           std::to_string(limit.rlim_cur) +
           "; the card library may fail to open its recording files: raise the limit (ulimit -n) to at least " +
           std::to_string(limit.rlim_cur + static_cast<rlim_t>(kDescriptorsForTheCard - free)) + " and run again";
}

}  // namespace quorcap::platform
