// The pieces the data-entry pages draw with: the page card (surface fill,
// border, rounded corners, the staggered fade-in), one-line text boxes on a
// std::string (left or right aligned), the muted column headings of their
// grids. The page's header row is the dispatcher's.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

namespace qm {

// A card around what is drawn while it lives: inner margin `margin`
// points, corner radius 10, the look's surface fill and a 1-point border,
// as wide as the space left. With fade it takes the page's next staggered
// entrance (opacity of the card and of its contents).
class PageCard {
  public:
    PageCard(float margin, bool fade);
    ~PageCard();
    PageCard(const PageCard&) = delete;
    PageCard& operator=(const PageCard&) = delete;

  private:
    ImVec2 start_;
    float width_ = 0;
    float margin_ = 0;
    float alpha_ = 1;
    float work_max_ = 0;
    float content_max_ = 0;
    struct Slot;
    Slot* slot_ = nullptr;
};

// A one-line text box `width` points wide bound to text, with a hint shown
// while it is empty; logged under id. True when the text changed.
bool text_box(const char* id, std::string& text, const char* hint, float width);
// The same with the text against the right edge (amounts).
bool amount_box(const char* id, std::string& text, float width);

// Exactly `points` of space between the last item and the next.
void vertical_space(float points);

// A label in the given colour.
void coloured_label(std::string_view text, ImU32 colour);

// A grid's column heading: semibold at size (11.5 unless given) in the
// muted colour.
void column_heading(const char* text, float size = 11.5f);

}  // namespace qm
