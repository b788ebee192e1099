#pragma once

#include <string>

namespace quorcap::card {

// The card library, loaded at run time from the program's own folder only (see
// platform/shared_library.h), its eight functions resolved.
struct CardLibraryLoad {
    std::string path;     // loaded: its full path; not: the path(s) where it was expected
    std::string failure;  // empty: loaded; otherwise why not
    bool simulated = false;  // it exports the simulated card's marker: no hardware behind it
};

// Loads the card library once; the program's calls of the eight functions are
// forwarded to it. Until it has loaded they must not be called.
CardLibraryLoad load_card_library();

}  // namespace quorcap::card
