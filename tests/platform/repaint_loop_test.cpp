#include "platform/repaint_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qm {
namespace {

// A window system on a fake clock: a sleep with a timeout moves the clock on
// by exactly that; a sleep without one ends the run (nothing would ever
// wake it). Input arrives at scripted times.
class FakeEvents : public LoopEvents {
  public:
    double clock = 0;
    std::deque<double> input_at;  // times, ascending
    bool slept_forever = false;
    std::vector<std::optional<double>> waits;

    void wait(std::optional<double> timeout) override {
        waits.push_back(timeout);
        const double next_input = input_at.empty() ? -1 : input_at.front();
        if (!timeout) {
            if (next_input < 0) {
                slept_forever = true;
                return;
            }
            clock = std::max(clock, next_input);
            return;
        }
        if (next_input >= 0 && next_input <= clock + *timeout) {
            clock = std::max(clock, next_input);
        } else {
            clock += *timeout;
        }
    }
    bool take_input() override {
        if (!input_at.empty() && input_at.front() <= clock) {
            input_at.pop_front();
            return true;
        }
        return false;
    }
    bool should_close() override { return slept_forever; }
};

struct Frame {
    double at;
    bool input;
};

TEST(RepaintLoop, PaintsOnlyOnInputOrADueRequest) {
    struct Case {
        const char* name;
        std::deque<double> input_at;
        std::optional<double> delay;  // asked for by the first frame
        std::vector<double> frames;   // clock of every painted frame
    };
    const std::vector<Case> cases = {
        // The first frame and the frames that let the layout settle, then a
        // sleep with no timeout: an idle window paints nothing.
        {"idle", {}, std::nullopt, {0, 0, 0}},
        {"input", {5}, std::nullopt, {0, 0, 0, 5, 5, 5}},
        {"delayed request fires on time", {}, 2.5, {0, 0, 0, 2.5}},
        {"input before a delayed request", {1}, 2.5, {0, 0, 0, 1, 1, 1, 2.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEvents events;
        events.input_at = c.input_at;
        RepaintQueue queue([&] { return events.clock; });
        std::vector<double> frames;
        LoopHooks hooks;
        hooks.paint = [&](bool) {
            if (frames.empty() && c.delay) queue.request_after(*c.delay, "animation");
            frames.push_back(events.clock);
        };
        run_repaint_loop(events, queue, hooks);
        EXPECT_EQ(frames, c.frames);
        ASSERT_FALSE(events.waits.empty());
        EXPECT_EQ(events.waits.back(), std::nullopt) << "the last sleep has no timeout";
    }
}

// A repaint asked for in every frame never sleeps; the other event source
// (the web view's) is served after each frame all the same while it asks
// to be, and not at all when it does not.
TEST(RepaintLoop, BackToBackFramesStillServeTheOtherSource) {
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted ? "service wanted" : "no service wanted");
        FakeEvents events;
        RepaintQueue queue([&] { return events.clock; });
        int frames = 0;
        int served = 0;
        int served_in_frames = 0;
        LoopHooks hooks;
        hooks.paint = [&](bool) {
            if (++frames < 10) queue.request("animation");
        };
        // The view goes after the frames: the loop then sleeps for good.
        hooks.service_interval = [&]() -> std::optional<double> {
            if (wanted && frames < 10) return 0.05;
            return std::nullopt;
        };
        hooks.service = [&] {
            ++served;
            if (frames < 10) ++served_in_frames;
        };
        run_repaint_loop(events, queue, hooks);
        EXPECT_EQ(frames, 10);
        EXPECT_EQ(served_in_frames, wanted ? 9 : 0);
        EXPECT_EQ(served, served_in_frames + 1) << "and once after the last sleep";
    }
}

TEST(RepaintLoop, RequestsFromOnePlaceCoalesceAndKeepTheirCause) {
    double clock = 0;
    RepaintQueue queue([&] { return clock; });
    for (int i = 0; i < 5; ++i) queue.request_after(1.0, "spinner");
    queue.request_after(3.0, "update check");
    EXPECT_EQ(queue.pending_count(), 2u);
    EXPECT_EQ(queue.seconds_until_due(), 1.0);

    EXPECT_FALSE(queue.take_due());
    clock = 1.0;
    ASSERT_TRUE(queue.take_due());
    const auto causes = queue.frame_causes();
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0].reason, "spinner");
    EXPECT_EQ(causes[0].delay, 1.0);
    EXPECT_TRUE(causes[0].where.starts_with("quillmarsh/tests/platform/repaint_loop_test.cpp:"))
        << causes[0].where;
    EXPECT_EQ(queue.seconds_until_due(), 2.0);
    // A frame that input alone caused has no request behind it.
    EXPECT_FALSE(queue.take_due());
    EXPECT_TRUE(queue.frame_causes().empty());
}

// Real threads: the loop sleeps without a timeout until a worker's request
// wakes it.
class ThreadEvents : public LoopEvents {
  public:
    void wait(std::optional<double> timeout) override {
        std::unique_lock lock(mutex_);
        auto woken = [&] { return wake_ || close_; };
        // Only a sleep that really blocks counts: a wake-up left over from
        // the loop's own requests ends the next sleep at once.
        if (!timeout && !woken()) ++forever_sleeps_;
        changed_.notify_all();
        if (timeout) {
            changed_.wait_for(lock, std::chrono::duration<double>(*timeout), woken);
        } else {
            changed_.wait(lock, woken);
        }
        wake_ = false;
    }
    bool take_input() override { return false; }
    bool should_close() override {
        std::lock_guard lock(mutex_);
        return close_;
    }
    void wake() {
        std::lock_guard lock(mutex_);
        wake_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        close_ = true;
        changed_.notify_all();
    }
    // Waits (up to 30 s) until the loop has blocked in a sleep without a
    // timeout `count` times.
    bool await_forever_sleeps(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return forever_sleeps_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wake_ = false;
    bool close_ = false;
    int forever_sleeps_ = 0;
};

TEST(RepaintLoop, AWorkersRequestWakesTheSleepingLoop) {
    ThreadEvents events;
    auto queue = std::make_shared<RepaintQueue>();
    queue->set_waker([&] { events.wake(); });
    std::atomic<int> frames = 0;
    std::vector<RepaintCause> causes;
    LoopHooks hooks;
    hooks.paint = [&](bool) {
        causes = queue->frame_causes();
        ++frames;
    };
    std::thread loop([&] { run_repaint_loop(events, *queue, hooks); });

    ASSERT_TRUE(events.await_forever_sleeps(1));
    const int idle_frames = frames;
    EXPECT_EQ(idle_frames, 1 + SETTLE_FRAMES);

    RepaintHandle handle(queue);
    std::thread worker([handle] { handle.request("prices fetched"); });
    worker.join();
    ASSERT_TRUE(events.await_forever_sleeps(2));
    events.close();
    loop.join();

    EXPECT_EQ(frames, idle_frames + 1);
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0].reason, "prices fetched");
}

}  // namespace
}  // namespace qm
