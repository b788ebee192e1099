#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_setup.h"

namespace quorcap::platform {

void reopen_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one: the lower ones are open by now.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) close(opened);
    }
}

void share_one_allocator_arena() {
    mallopt(M_ARENA_MAX, 1);  // a failure leaves glibc's default: more memory, nothing else
}

std::string argument_lost_characters(int, const char* const*, int) { return {}; }

std::string forbidden_path_argument(int, const char* const*, int) { return {}; }

void raise_priority_for_run() {}

}  // namespace quorcap::platform
