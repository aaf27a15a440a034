/*
 * Keeps the pending repaint requests with the clock time at which they fall due. Both request
 * methods go through add, which merges repeats and wakes the loop; the loop then calls take_due
 * before it paints and seconds_until_due to size its sleep. One mutex guards the waker, the
 * pending list and the causes of the current frame.
 */
#include "platform/repaint.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace qm {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

RepaintQueue::RepaintQueue(Clock clock) : clock_(std::move(clock)) {}

void RepaintQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void RepaintQueue::request(std::string_view reason, std::source_location where) {
    add(0, reason, where);
}

void RepaintQueue::request_after(double seconds, std::string_view reason,
                                 std::source_location where) {
    // A negative delay counts as now, so the recorded cause never shows one.
    add(std::max(seconds, 0.0), reason, where);
}

void RepaintQueue::add(double delay, std::string_view reason, const std::source_location& where) {
    const double due = clock_() + delay;
    RepaintCause cause{std::string(reason), fmt::format("{}:{}", where.file_name(), where.line()),
                       delay};
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        // Place and reason together identify a request. With one pending for 15, a repeat due at
        // 13 replaces it and a repeat due at 17 changes nothing.
        auto same = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
            return p.cause.where == cause.where && p.cause.reason == cause.reason;
        });
        if (same == pending_.end()) {
            pending_.push_back({due, std::move(cause)});
        } else if (due < same->due) {
            *same = {due, std::move(cause)};
        }
        // Copied under the lock because set_waker may replace it from another thread.
        waker = waker_;
    }
    // Woken outside the lock: the loop may call back into the queue at once.
    if (waker) waker();
}

std::optional<double> RepaintQueue::seconds_until_due() const {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    double earliest = pending_.front().due;
    for (const Pending& p : pending_) earliest = std::min(earliest, p.due);
    // An overdue request gives 0, never a negative sleep.
    return std::max(earliest - clock_(), 0.0);
}

bool RepaintQueue::take_due() {
    const double now = clock_();
    std::lock_guard lock(mutex_);
    std::vector<RepaintCause> taken;
    // The cause is moved out only of entries that are about to be erased; those still waiting stay
    // whole.
    std::erase_if(pending_, [&](Pending& p) {
        if (p.due > now) return false;
        taken.push_back(std::move(p.cause));
        return true;
    });
    const bool due = !taken.empty();
    // Replaced even when nothing was due, so a frame painted for input alone does not show older
    // causes.
    frame_causes_ = std::move(taken);
    return due;
}

std::vector<RepaintCause> RepaintQueue::frame_causes() const {
    std::lock_guard lock(mutex_);
    return frame_causes_;
}

size_t RepaintQueue::pending_count() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace qm
