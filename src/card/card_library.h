#pragma once

#include <string>

namespace quorcap::card {

struct CardLibraryLoad {
    std::string path;     // loaded: its full path; not: the path(s) where it was expected
    std::string failure;  // empty: loaded; otherwise why not
    bool simulated = false;  // it exports the simulated card's marker: no hardware behind it
};

// Until it has loaded, the eight functions must not be called.
CardLibraryLoad load_card_library();

}  // namespace quorcap::card
