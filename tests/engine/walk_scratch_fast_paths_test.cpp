// The note walk's cheaper steps against what they replace: the insertion
// sort of a note's few trades against std::stable_sort, and the queue keys
// written by compiled formats against the same formats read at run time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/lots.h"
#include "engine/stable_sort_small.h"

namespace qm {
namespace {

// Sequences of every length up to well past the insertion sort's limit, of
// keys drawn from few values (many equal) and from many: each element
// carries its position, so an equal pair out of order shows.
TEST(FastPathsEqual, SmallStableSortOrdersAsStableSort) {
    std::mt19937_64 rng(20260101);
    auto by_key = [](const std::pair<std::string, int>& a, const std::pair<std::string, int>& b) {
        return a.first < b.first;
    };
    for (int length = 0; length <= 3 * STABLE_SORT_SMALL_LIMIT; ++length) {
        for (const int values : {1, 3, 1000}) {
            SCOPED_TRACE(fmt::format("{} elements over {} keys", length, values));
            std::vector<std::pair<std::string, int>> items;
            for (int i = 0; i < length; ++i) {
                const auto key = std::uniform_int_distribution<int>(0, values - 1)(rng);
                items.emplace_back(fmt::format("INE{:03}A01010", key), i);
            }
            std::vector<std::pair<std::string, int>> expected = items;
            std::stable_sort(expected.begin(), expected.end(), by_key);
            stable_sort_small(items.begin(), items.end(), by_key);
            EXPECT_EQ(items, expected);
        }
    }
}

TEST(FastPathsEqual, QueueKeysAreTheRuntimeFormats) {
    constexpr int64_t IDS[] = {
        0, 1, 7, 42, -3, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    constexpr std::string_view ISINS[] = {
        "", "INE002A01018", "INF209K01YN0", "IN0020230085", "SYMBOL-ONLY", "a|b"};
    for (const int64_t id : IDS) {
        for (const std::string_view isin : ISINS) {
            const std::string expected = id == 0 ? fmt::format(fmt::runtime("*|{}"), isin)
                                                 : fmt::format(fmt::runtime("{}|{}"), id, isin);
            EXPECT_EQ(lot_queue_key(id, isin), expected) << id << " " << isin;
        }
    }
}

}  // namespace
}  // namespace qm
