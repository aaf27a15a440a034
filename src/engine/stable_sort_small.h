// A stable sort for the few elements a note's trades come in: insertion
// sort, which needs no buffer, up to a few dozen elements, std::stable_sort
// above. Both keep equal elements in their order, so either gives the same
// sequence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace qm {

inline constexpr std::ptrdiff_t STABLE_SORT_SMALL_LIMIT = 32;

template <class It, class Less>
void stable_sort_small(It first, It last, Less less) {
    if (last - first > STABLE_SORT_SMALL_LIMIT) {
        std::stable_sort(first, last, less);
        return;
    }
    for (It next = first; next != last; ++next) {
        auto value = std::move(*next);
        It hole = next;
        // Moves back past the greater elements only: an equal one stays before.
        for (; hole != first && less(value, *std::prev(hole)); --hole) {
            *hole = std::move(*std::prev(hole));
        }
        *hole = std::move(value);
    }
}

}  // namespace qm
