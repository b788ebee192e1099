#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "child_process.h"

namespace quorcap::test {

// Waits for child `pid` (waitpid `options`, e.g. WUNTRACED) at most `limit`. On
// a timeout the test fails with what the child was doing (see
// describe_stuck_process; `call_log`: the simulated card's call log, if any;
// `context`: more to say, e.g. its output so far), and the child and its own
// children are killed and reaped. Returns waitpid's status (a SIGKILL on a
// timeout, which `timed_out` tells).
int wait_for_child(pid_t pid, std::chrono::milliseconds limit = kChildWaitLimit, int options = 0,
                   const std::string& call_log = {}, const std::string& context = {}, bool* timed_out = nullptr);

// Fails the test with what `pid` is doing, then kills and reaps it and its own
// children. Returns the child's waitpid status.
int fail_and_kill_stuck_child(pid_t pid, const std::string& why, const std::string& call_log,
                              const std::string& context);

// From /proc: the process's state and its pending, blocked, ignored and caught
// signals; each thread's name, state, kernel wait and pending and blocked
// signals; the same for its own children.
std::string describe_stuck_process(pid_t pid);

// The signals in a /proc signal mask (0x4002 -> "INT TERM"); real-time signals
// by number, SIGRTMIN as RTMIN.
std::string signal_names(std::uint64_t mask);

// The last `lines` lines of a text file, or a note that it cannot be read.
std::string file_tail(const std::string& path, std::size_t lines = 40);

}  // namespace quorcap::test
