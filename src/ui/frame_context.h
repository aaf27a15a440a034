// What the window runner hands to the frame update besides the toolkit's
// current context: the repaint queue and the native window's controls.
#pragma once

#include <string>

#include "platform/image.h"
#include "platform/repaint.h"

namespace qm {
class DesktopColorScheme;
}

namespace qm {

// The native window, as far as the frame may change it.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_icon(const RgbaImage& icon) = 0;
};

struct FrameContext {
    RepaintHandle repaint;
    WindowControl* window = nullptr;  // none in headless frames
    // The desktop's colour scheme, which the System theme follows; none:
    // light.
    const DesktopColorScheme* desktop = nullptr;
};

}  // namespace qm
