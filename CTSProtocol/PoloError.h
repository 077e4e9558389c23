#pragma once

#include <exception>
#include <string>

namespace cts {

// The one error type: a complete sentence for the operator, shown unchanged.
struct PoloError : std::exception {
    std::string message;

    explicit PoloError(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

} // namespace cts
