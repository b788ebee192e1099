#pragma once

#include <string>
#include <vector>

namespace quorcap::platform {

// Where the card library may be, as full paths in the order tried: the
// program's own folder (POSIX: then ../lib, the installed layout). Never the
// working folder or a search path: a task's working folder is its output folder.
// Empty when the program cannot tell where it is.
std::vector<std::string> card_library_candidates();

// The loader is asked only about a file that is there.
bool file_exists(const std::string& path);

using LibraryFunction = void (*)();

// A DLL that a library's load needs and cannot find, and the DLL that imports
// it (empty: the library itself).
struct MissingDependency {
    std::string name;
    std::string needed_by;
};

// Kept until the process ends.
struct LoadedLibrary {
    void* handle = nullptr;  // null: not loaded, `error` says why
    std::string path;        // the loaded file's full path, links resolved (the card lock's key)
    std::string error;
    // Windows: not loaded for want of these, neither beside it nor in the system folder.
    std::vector<MissingDependency> missing_dependencies;
};
LoadedLibrary load_library(const std::string& full_path);

LibraryFunction library_function(void* handle, const char* name);

}  // namespace quorcap::platform
