// Whether the desktop prefers a dark look. The desktop portal's appearance
// setting is read over the session bus when one answers, else the GNOME
// interface setting when its schema is installed, else the answer is
// light. The value is read once at start and again whenever the desktop
// announces a change, on a thread of its own: asking never blocks, and a
// change asks the window for a repaint.
#pragma once

#include <atomic>
#include <memory>

#include "platform/repaint.h"

namespace qm {

class DesktopColorScheme {
  public:
    virtual ~DesktopColorScheme() = default;
    virtual bool prefers_dark() const = 0;
};

// The desktop's setting, followed until the object is destroyed.
std::unique_ptr<DesktopColorScheme> watch_desktop_color_scheme(RepaintHandle repaint);

// A desktop whose setting the caller decides (tests).
class FakeDesktopColorScheme : public DesktopColorScheme {
  public:
    bool prefers_dark() const override { return dark_.load(); }
    void set_dark(bool dark) { dark_.store(dark); }

  private:
    std::atomic<bool> dark_{false};
};

}  // namespace qm
