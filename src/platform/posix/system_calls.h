#pragma once

#include <functional>
#include <string_view>

namespace quorcap::platform {

// Starts `work` on a detached thread that blocks every signal, so that signals
// reach the run's threads instead; the caller's mask is as before on return.
// False when no thread could be started.
bool start_thread_blocking_signals(std::function<void()> work);

// Writes `bytes` to the end, writing again where a signal interrupted (EINTR).
// False once a write fails otherwise, with errno set (0: a write took
// nothing); `bytes` then holds what is left. Async-signal-safe.
bool write_across_signals(int fd, std::string_view& bytes) noexcept;

}  // namespace quorcap::platform
