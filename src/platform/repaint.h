// Repaint requests: the only timers of the program. The window paints a
// frame on input or when a request falls due, and otherwise sleeps, so an
// idle window uses no CPU.
//
// A request is made for now or for a delay, with the place in the code that
// asked and a reason; the causes of each painted frame are kept for the
// repaint diagnostics. RepaintQueue is thread-safe: workers hold a
// RepaintHandle to it and wake the loop after sending their message.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Why a frame was painted: one request that fell due.
struct RepaintCause {
    std::string reason;
    // "file:line" of the code that asked, the file as the build names it
    // ("quillmarsh/src/ui/nav_panel.cpp"), so that the repaint diagnostics
    // can tell whose file it is and where below src it lies.
    std::string where;
    double delay = 0;  // seconds asked for; 0 for "now"
    bool operator==(const RepaintCause&) const = default;
};

// Seconds of a monotonic clock.
double steady_seconds();

class RepaintQueue {
  public:
    using Clock = std::function<double()>;

    // The clock is injected so that tests decide when a delay is over.
    explicit RepaintQueue(Clock clock = steady_seconds);

    // Called (from any thread) after each request, to wake a sleeping loop.
    void set_waker(std::function<void()> waker);

    // Asks for a frame as soon as possible.
    void request(std::string_view reason,
                 std::source_location where = std::source_location::current());
    // Asks for a frame once `seconds` have passed. A request from the same
    // place with the same reason replaces a later pending one, so a caller
    // that asks again every frame keeps one entry.
    void request_after(double seconds, std::string_view reason,
                       std::source_location where = std::source_location::current());

    // Seconds until the earliest pending request is due (0 when one is due
    // already), or none when nothing is pending.
    std::optional<double> seconds_until_due() const;
    // Takes every request that is due now; their causes become those of the
    // frame about to be painted (see frame_causes), none for a frame that
    // only input caused. True when one was due.
    bool take_due();
    // The causes taken by the last take_due.
    std::vector<RepaintCause> frame_causes() const;
    size_t pending_count() const;
    double now() const { return clock_(); }

  private:
    struct Pending {
        double due;
        RepaintCause cause;
    };
    void add(double delay, std::string_view reason, const std::source_location& where);

    Clock clock_;
    mutable std::mutex mutex_;
    std::function<void()> waker_;
    std::vector<Pending> pending_;
    std::vector<RepaintCause> frame_causes_;
};

// What workers and widgets hold: a shared reference to the window's queue.
// A default-made handle asks nobody (for code run without a window).
class RepaintHandle {
  public:
    RepaintHandle() = default;
    explicit RepaintHandle(std::shared_ptr<RepaintQueue> queue) : queue_(std::move(queue)) {}

    void request(std::string_view reason,
                 std::source_location where = std::source_location::current()) const {
        if (queue_) queue_->request(reason, where);
    }
    void request_after(double seconds, std::string_view reason,
                       std::source_location where = std::source_location::current()) const {
        if (queue_) queue_->request_after(seconds, reason, where);
    }
    bool connected() const { return queue_ != nullptr; }
    // The causes of the frame being painted; none for a handle that asks nobody.
    std::vector<RepaintCause> frame_causes() const {
        return queue_ ? queue_->frame_causes() : std::vector<RepaintCause>{};
    }
    // The queue's clock; the steady clock for a handle that asks nobody.
    double now() const { return queue_ ? queue_->now() : steady_seconds(); }

  private:
    std::shared_ptr<RepaintQueue> queue_;
};

}  // namespace qm
