// Unwrapping a Result in test fixtures: an error throws std::runtime_error
// (which fails the test) saying what failed and why.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>
#include <utility>

#include "result.h"

namespace qm::test {

template <class T>
T must(Result<T> value, std::string_view what) {
    if (!value) throw std::runtime_error(fmt::format("{}: {}", what, value.error()));
    return std::move(*value);
}

}  // namespace qm::test
