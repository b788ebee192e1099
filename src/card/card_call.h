/*
 * Wraps each call into the card library so that any exception it throws reaches the caller as a
 * CardLibraryError naming the function called. card_call returns the call's own result unchanged;
 * a std::exception keeps its message, anything else gets a generic one.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorcap::card {

class CardLibraryError : public std::runtime_error {
public:
    CardLibraryError(std::string function, const std::string& what)
        : std::runtime_error(what), function_(std::move(function)) {}
    const std::string& function() const noexcept { return function_; }

private:
    std::string function_;
};

template <typename Call>
auto card_call(const char* function, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception& error) {
        throw CardLibraryError(function, error.what());
    } catch (...) {
        throw CardLibraryError(function, "an exception of unknown type");
    }
}

}  // namespace quorcap::card
