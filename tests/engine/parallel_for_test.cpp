/*
 * Checks that the parallel loop visits each index once with a valid worker number, and that it
 * reports failures in a repeatable way.
 */
#include "engine/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(ParallelFor, CallsEachItemOnceWithAWorkerOfItsOwn) {
    // Covers an empty range, a single item, one item below the threshold constant, and a large
    // range.
    for (const size_t count : {size_t{0}, size_t{1}, PARALLEL_FOR_MIN_ITEMS - 1, size_t{5000}}) {
        const size_t workers = parallel_for_workers(count);
        EXPECT_GE(workers, 1u);
        EXPECT_LE(workers, PARALLEL_FOR_MAX_THREADS);
        // The counters are atomic so that a repeated call on another thread would still be
        // counted. The squares need no lock, since each item writes its own element.
        std::vector<std::atomic<int>> calls(count);
        std::vector<size_t> squares(count);
        std::atomic<bool> worker_in_range{true};
        parallel_for(count, [&](size_t i, size_t worker) {
            if (worker >= workers) worker_in_range = false;
            ++calls[i];
            squares[i] = i * i;
        });
        EXPECT_TRUE(worker_in_range) << count;
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(calls[i].load(), 1) << i;
            ASSERT_EQ(squares[i], i * i) << i;
        }
    }
}

TEST(ParallelFor, RethrowsTheFailureOfTheLowestItemThatThrew) {
    for (const size_t count : {size_t{10}, size_t{5000}}) {
        try {
            parallel_for(count, [count](size_t i, size_t) {
                // With 5000 items, 7, 2500 and 4999 all throw. The error from 7 must win,
                // whichever thread fails first.
                if (i == 7 || i == count - 1 || (count > 100 && i == count / 2))
                    throw std::runtime_error(std::to_string(i));
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "7") << count;
        }
    }
}

}  // namespace
}  // namespace qm
