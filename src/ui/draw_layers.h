// Two helpers on the toolkit's draw lists that the animated widgets need:
// a place reserved in the drawing order, filled after the shapes above it
// were drawn (a glow or a selection pill beneath its widget), and moving
// or scaling the shapes a widget added (clip rectangles stay put).
#pragma once

#include <imgui.h>

#include <utility>
#include <vector>

namespace qm {

// Everything drawn on the list while the slot is open lies above whatever
// fill() draws. Slots nest; the slot closes (and the list is whole again)
// at close() or when it goes out of scope, which must happen before the
// window of the list ends.
class DrawSlot {
  public:
    explicit DrawSlot(ImDrawList* list);
    ~DrawSlot();
    DrawSlot(const DrawSlot&) = delete;
    DrawSlot& operator=(const DrawSlot&) = delete;

    // Draws into the reserved place.
    template <class Draw>
    void fill(Draw&& draw) {
        if (splitter_ == nullptr) return;
        begin_fill();
        draw(list_);
        end_fill();
    }
    void close();
    ImDrawList* list() const { return list_; }

  private:
    void begin_fill();
    void end_fill();
    ImDrawList* list_;
    ImDrawListSplitter* splitter_ = nullptr;
};

// A mark of the shapes the list holds so far.
struct ShapeMark {
    ImDrawList* list = nullptr;
    int vertex = 0;
};
ShapeMark mark_shapes(ImDrawList* list);
// Maps every vertex added since the mark by p -> centre + scale (p - centre).
void scale_shapes_since(const ShapeMark& mark, ImVec2 centre, float scale);
// Moves every vertex added since the mark by offset.
void translate_shapes_since(const ShapeMark& mark, ImVec2 offset);
// Turns every vertex added since the mark about centre by angle radians
// (positive: clockwise on the screen, whose y grows downwards; -pi/2 turns
// a text so that it reads upwards).
void rotate_shapes_since(const ShapeMark& mark, ImVec2 centre, float angle);

// The pieces of the polyline that dashes of `dash` pixels with `gap` pixels
// between them cover, the pattern running on across corners (a dash that
// turns a corner gives one piece on each side).
std::vector<std::pair<ImVec2, ImVec2>> dash_segments(const ImVec2* points, int count, float dash,
                                                     float gap);
// Strokes the polyline as dashes of `dash` pixels with `gap` pixels between
// them, the pattern running on across corners.
void add_dashed_polyline(ImDrawList* list, const ImVec2* points, int count, ImU32 colour,
                         float thickness, float dash, float gap);

}  // namespace qm
