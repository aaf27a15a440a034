// Result type shared by every module: a value, or the one English message
// that tells the user what went wrong. Nothing is thrown across modules.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qm {

template <class T>
using Result = std::expected<T, std::string>;

// Result of an operation that yields nothing but can fail.
using Status = Result<void>;

// Shorthand for returning an error: `return fail("bad input");`
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace qm
