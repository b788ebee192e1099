#pragma once

namespace quorcap::test {

// The sanitizer runtimes open files of their own (to read the memory map or
// report), so a test that leaves a process almost no descriptors proves
// nothing about the program under them.
constexpr bool kBuiltWithSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

}  // namespace quorcap::test
