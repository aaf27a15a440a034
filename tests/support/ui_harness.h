// Frames of the interface without a window: a toolkit context of its own
// with the program's fonts built, an injected clock, a simulated pointer and
// keys, and the labelled items of each frame for finding widgets by label.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts.h"
#include "ui/item_log.h"

namespace qm {
class RepaintQueue;
}

struct ImGuiContext;

namespace qm::test {

class HeadlessUi {
  public:
    // Builds the fonts from font_folder (the system's by default) at one
    // pixel per point, with a 1280 x 820 display.
    explicit HeadlessUi(const std::filesystem::path& font_folder = default_font_folder());
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // Runs one frame drawing `draw`, with the clock moved on by `step`
    // seconds first. The frame's labelled items replace the last frame's.
    void frame(const std::function<void()>& draw, double step = 1.0 / 60);

    // The clock: seconds since the harness was made.
    double now() const { return now_; }
    // Whether anything drawn in the last frame asked for a repaint (the
    // widgets' repaint handle is the harness's own queue).
    bool asked_repaint() const { return asked_repaint_; }

    // Pointer and keys for the next frame.
    void move_pointer(float x, float y);
    void press_pointer(bool down);
    void press_key(int key, bool down);
    // Turns the wheel by `lines` (positive: up) in the next frame only.
    void turn_wheel(float lines);
    void hold_ctrl(bool down);
    void set_display_size(float width, float height);

    // The colour most of the vertices inside the item's rectangle have in
    // the last frame (a label's glyphs); none when the item is not there.
    std::optional<unsigned> colour_of(std::string_view label) const;
    // Whether the last frame drew any vertex in that colour, anywhere or
    // inside the rectangle of the item with the label `within`.
    bool drew_colour(unsigned colour, std::string_view within = {}) const;

    // The first item drawn with that label in the last frame.
    std::optional<LoggedItem> find(std::string_view label) const;
    const std::vector<LoggedItem>& items() const { return items_; }
    // Presses and releases the pointer over the item (two frames of draw).
    bool click(std::string_view label, const std::function<void()>& draw);

    const TextStyles& styles() const { return styles_; }
    ImGuiContext* context() const { return context_; }

  private:
    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    TextStyles styles_;
    TextStyles previous_styles_;
    double now_ = 0;
    std::shared_ptr<RepaintQueue> repaint_;
    bool asked_repaint_ = false;
    std::vector<LoggedItem> items_;
};

// Draws body in a borderless window covering the harness's display, in the
// light look: the frame of a screen drawn alone (a page, the wizard).
void draw_in_light_window(const char* name, const std::function<void()>& body);

}  // namespace qm::test
