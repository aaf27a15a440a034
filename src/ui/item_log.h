// A log of the labelled items drawn in a frame, with their rectangles, kept
// only while switched on: the headless frame tests find widgets by label
// through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace qm {

struct LoggedItem {
    std::string label;
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Records the last drawn item (its rectangle) under label, when logging is on.
void log_item(std::string_view label);
// Records a rectangle given by its corners under label: for texts and marks
// drawn straight onto a draw list, which leave no item behind.
void log_item(std::string_view label, float min_x, float min_y, float max_x, float max_y);
void set_item_logging(bool on);
// The items logged since the last call.
std::vector<LoggedItem> take_logged_items();

// Draws text in a style's font (none: the current font) and logs it.
void label_text(std::string_view text, ImFont* font = nullptr);

}  // namespace qm
