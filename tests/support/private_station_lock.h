#pragma once

// The station's own card lock is not the tests' to take: a capture on the
// machine would refuse them, or be refused by them. These cases take a lock of
// their own, where no capture can see it.
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#endif

namespace quorcap::test {

#ifdef _WIN32
// Wine's wineserver is the tests' own session; on a Windows machine the
// Global mutex is the station's.
inline std::string isolate_station_lock() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) return {};
    return "on Windows the station's card lock is the machine's own (Global\\quorcap-card): these cases run only "
           "under Wine, whose session is the tests' own";
}
#else
// The lock is an abstract socket, one per network namespace: this process and
// every run it starts move to a namespace of their own. Root makes one
// directly; another user through a user namespace of its own. Call before any
// thread starts. Returns why none could be made, or nothing.
inline std::string isolate_station_lock() {
    if (unshare(CLONE_NEWNET) == 0) return {};
    const std::string as_root = std::strerror(errno);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return "no private network namespace for the station's card lock (as root: " + as_root +
               "; in a user namespace: " + std::strerror(errno) + ")";
    }
    // The same user inside as outside, so that files and the runs' users stay as they are.
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    return {};
}
#endif

}  // namespace quorcap::test
