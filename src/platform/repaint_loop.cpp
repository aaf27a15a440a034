#include "platform/repaint_loop.h"

#include <algorithm>

namespace qm {

void run_repaint_loop(LoopEvents& events, RepaintQueue& queue, const LoopHooks& hooks) {
    bool first = true;
    int settle = 0;
    while (!events.should_close()) {
        const bool input = events.take_input();
        const bool due = queue.take_due();
        if (first || input || due) {
            // The toolkit lays out new windows and settles hover and release
            // states in the frames after the first or the input that changed
            // them: two more frames follow.
            settle = (first || input) ? SETTLE_FRAMES : std::max(settle - 1, 0);
            first = false;
            hooks.paint(input);
            if (settle > 0) queue.request("layout settles");
            // Frames that follow each other without a sleep (an animation,
            // a busy page) must not starve the other source: a web view
            // loads and paints only while it is served.
            if (hooks.service && hooks.service_interval && hooks.service_interval()) {
                hooks.service();
            }
            continue;
        }
        std::optional<double> timeout = queue.seconds_until_due();
        if (hooks.service_interval) {
            if (auto interval = hooks.service_interval()) {
                timeout = timeout ? std::min(*timeout, *interval) : *interval;
            }
        }
        events.wait(timeout);
        if (hooks.service) hooks.service();
    }
}

}  // namespace qm
