// Running independent work items on a few threads with the outcome of a
// plain loop: each item writes only its own slot of a result sized before
// the call, so the results and their order do not depend on which thread
// ran what.
//
//   std::vector<Priced> priced(groups.size());
//   parallel_for(groups.size(), [&](size_t i, size_t worker) {
//       priced[i] = price(groups[i], indexes[worker]);
//   });
//
// `worker` is below parallel_for_workers(count): state a thread may not
// share (a cache, scratch buffers) is kept one per worker. An item that
// throws keeps the items after it from starting, while those before it
// still run: once every thread is done, the exception the plain loop would
// have met first (of the lowest item that threw) is rethrown.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qm {

// At most this many threads, and never more than the hardware has.
inline constexpr size_t PARALLEL_FOR_MAX_THREADS = 8;

// Below this many items a single thread does them all.
inline constexpr size_t PARALLEL_FOR_MIN_ITEMS = 64;

// How many workers parallel_for uses for count items: 1 for few items or
// a single hardware thread, else min(hardware threads, 8).
inline size_t parallel_for_workers(size_t count) {
    if (count < PARALLEL_FOR_MIN_ITEMS) return 1;
    const size_t hardware = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    return std::min({hardware, PARALLEL_FOR_MAX_THREADS, count});
}

// Calls body(i, worker) once for each i below count, on `workers` threads
// at most (the calling thread among them). Items are handed out in small
// batches in index order; a single worker runs them in the calling thread.
// A thread the system cannot start leaves its share to those that did.
template <typename Body>
void parallel_for(size_t count, size_t workers, Body&& body) {
    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(count, 1));
    if (workers <= 1) {
        for (size_t i = 0; i < count; ++i) body(i, size_t{0});
        return;
    }
    const size_t batch = std::max<size_t>(1, count / (workers * 16));
    std::atomic<size_t> next{0};
    // The lowest item that threw so far: items past it are not started,
    // those before it all run.
    std::atomic<size_t> failure_index{count};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto run = [&](size_t worker) {
        for (;;) {
            const size_t begin = next.fetch_add(batch, std::memory_order_relaxed);
            if (begin >= count || begin >= failure_index.load()) return;
            const size_t end = std::min(count, begin + batch);
            for (size_t i = begin; i < end && i < failure_index.load(); ++i) {
                try {
                    body(i, worker);
                } catch (...) {
                    const std::lock_guard lock(failure_mutex);
                    if (i < failure_index.load()) {
                        failure_index.store(i);
                        failure = std::current_exception();
                    }
                    break;
                }
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        for (size_t w = 1; w < workers; ++w) {
            try {
                threads.emplace_back(run, w);
            } catch (const std::system_error&) {
                break;  // fewer threads, same items
            }
        }
        run(0);
    }  // the threads join here
    if (failure) std::rethrow_exception(failure);
}

// The same on parallel_for_workers(count) threads.
template <typename Body>
void parallel_for(size_t count, Body&& body) {
    parallel_for(count, parallel_for_workers(count), std::forward<Body>(body));
}

}  // namespace qm
