// The event loop of the window, apart from the window system: it paints the
// first frame, then a frame whenever input arrived or a repaint request
// fell due, and in between sleeps until the next input, wake-up or due
// request. Nothing is painted while nothing happens.
#pragma once

#include <functional>
#include <optional>

#include "platform/repaint.h"

namespace qm {

// The window system's side of the loop.
class LoopEvents {
  public:
    virtual ~LoopEvents() = default;
    // Sleeps until input or a wake-up arrives, or until the timeout (in
    // seconds; none: no timeout) has passed.
    virtual void wait(std::optional<double> timeout) = 0;
    // Whether input arrived since the last call.
    virtual bool take_input() = 0;
    virtual bool should_close() = 0;
};

struct LoopHooks {
    // Paints one frame; `input` tells whether input caused it.
    std::function<void(bool input)> paint;
    // The longest sleep another event source allows (the GTK event pump
    // while a GTK window is open); none when it needs no wake-ups.
    std::function<std::optional<double>()> service_interval;
    // Runs after every sleep, to serve that other source, and after every
    // painted frame while service_interval gives a value.
    std::function<void()> service;
};

// Frames painted after the first frame and after each input.
inline constexpr int SETTLE_FRAMES = 2;

// Runs until events.should_close(). The queue's waker must wake
// events.wait (so requests from other threads end a sleep).
void run_repaint_loop(LoopEvents& events, RepaintQueue& queue, const LoopHooks& hooks);

}  // namespace qm
