#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/shared_library.h"

namespace quorcap::platform {

std::vector<std::string> card_library_candidates() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    const std::string program(self, static_cast<std::size_t>(n));
    // Started from memory (memfd, "/memfd:quorcap (deleted)") or from a file
    // removed since: the link names no folder the library could be in.
    struct stat info {};
    if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const std::string folder = program.substr(0, program.rfind('/'));
    const std::string parent = folder.substr(0, folder.rfind('/'));
    const char* const name = "/libVelmor_ADCardx64.so";
    return {folder + name, parent + "/lib" + name};
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

LoadedLibrary load_library(const std::string& full_path) {
    LoadedLibrary loaded;
    // RTLD_NOW: a library that lacks something it needs fails here, not mid-run.
    loaded.handle = dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) {
        const char* reason = dlerror();
        loaded.error = reason != nullptr ? reason : "not loadable";
        return loaded;
    }
    char* resolved = realpath(full_path.c_str(), nullptr);
    loaded.path = resolved != nullptr ? resolved : full_path;
    std::free(resolved);
    return loaded;
}

LibraryFunction library_function(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    LibraryFunction function = nullptr;
    static_assert(sizeof function == sizeof symbol);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace quorcap::platform
