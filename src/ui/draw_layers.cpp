/*
 * Reserves a place beneath later shapes, rewrites the positions of vertices already in a draw
 * list, and cuts polylines into dashes. An open DrawSlot splits its list in two channels: normal
 * drawing goes to the upper one, fill() switches to the lower one and back, and closing merges
 * them. Open slots share one depth counter, which picks their splitter from a common pool, so they
 * must close in the reverse order of opening. The scale, move and turn functions work from a mark
 * taken before the shapes were drawn and touch the vertices appended after it.
 */
#include "ui/draw_layers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qm {

namespace {

// Splitters are reused frame after frame (they keep their buffers); one
// per nesting depth.
std::vector<std::unique_ptr<ImDrawListSplitter>>& splitter_pool() {
    // Held by pointer so that an open slot's splitter stays at its address when a nested slot
    // makes the vector grow.
    static std::vector<std::unique_ptr<ImDrawListSplitter>> pool;
    return pool;
}
// The number of slots now open, which is also the pool index the next one takes.
size_t depth = 0;

}  // namespace

DrawSlot::DrawSlot(ImDrawList* list) : list_(list) {
    if (list_ == nullptr) return;
    auto& pool = splitter_pool();
    if (pool.size() <= depth) pool.push_back(std::make_unique<ImDrawListSplitter>());
    // With one slot open, depth is 1: a nested slot takes pool[1] and leaves depth at 2.
    splitter_ = pool[depth++].get();
    splitter_->Split(list_, 2);
    // Merging puts channel 0 before channel 1, so what is drawn from here on covers the fill.
    splitter_->SetCurrentChannel(list_, 1);
}

DrawSlot::~DrawSlot() { close(); }

void DrawSlot::close() {
    // Also true after an earlier close(), so the destructor does not lower depth a second time.
    if (splitter_ == nullptr) return;
    splitter_->Merge(list_);
    splitter_ = nullptr;
    --depth;
}

void DrawSlot::begin_fill() { splitter_->SetCurrentChannel(list_, 0); }

void DrawSlot::end_fill() { splitter_->SetCurrentChannel(list_, 1); }

ShapeMark mark_shapes(ImDrawList* list) {
    // An index stays valid when the vertex buffer is reallocated, where a pointer would not.
    return {list, list != nullptr ? list->VtxBuffer.Size : 0};
}

void scale_shapes_since(const ShapeMark& mark, ImVec2 centre, float scale) {
    if (mark.list == nullptr || scale == 1.0f) return;
    ImVector<ImDrawVert>& vertices = mark.list->VtxBuffer;
    for (int i = mark.vertex; i < vertices.Size; ++i) {
        ImVec2& p = vertices[i].pos;
        p.x = centre.x + scale * (p.x - centre.x);
        p.y = centre.y + scale * (p.y - centre.y);
    }
}

void translate_shapes_since(const ShapeMark& mark, ImVec2 offset) {
    if (mark.list == nullptr || (offset.x == 0 && offset.y == 0)) return;
    ImVector<ImDrawVert>& vertices = mark.list->VtxBuffer;
    for (int i = mark.vertex; i < vertices.Size; ++i) {
        vertices[i].pos.x += offset.x;
        vertices[i].pos.y += offset.y;
    }
}

void rotate_shapes_since(const ShapeMark& mark, ImVec2 centre, float angle) {
    if (mark.list == nullptr || angle == 0.0f) return;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    ImVector<ImDrawVert>& vertices = mark.list->VtxBuffer;
    for (int i = mark.vertex; i < vertices.Size; ++i) {
        ImVec2& p = vertices[i].pos;
        const float dx = p.x - centre.x;
        const float dy = p.y - centre.y;
        p.x = centre.x + c * dx - s * dy;
        p.y = centre.y + s * dx + c * dy;
    }
}

std::vector<std::pair<ImVec2, ImVec2>> dash_segments(const ImVec2* points, int count, float dash,
                                                     float gap) {
    std::vector<std::pair<ImVec2, ImVec2>> pieces;
    if (count < 2 || dash <= 0) return pieces;
    gap = std::max(gap, 0.0f);
    // Where the pattern stands: inside a dash (on) or a gap, and how much of
    // that piece is left.
    bool on = true;
    float left = dash;
    for (int i = 1; i < count; ++i) {
        const ImVec2 a = points[i - 1];
        const ImVec2 b = points[i];
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        float at = 0;
        // Two equal points give length 0 and skip the loop, so the divisions by length never see
        // zero.
        while (at < length) {
            // Dash 4 and gap 2 on a line of 10 give pieces 0-4 and 6-10; the next line then starts
            // with the gap.
            const float step = std::min(left, length - at);
            if (on && step > 0) {
                const float t0 = at / length;
                const float t1 = (at + step) / length;
                pieces.emplace_back(ImVec2(a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0),
                                    ImVec2(a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1));
            }
            at += step;
            left -= step;
            if (left <= 0) {
                on = !on || gap <= 0;
                left = on ? dash : gap;
            }
        }
    }
    return pieces;
}

void add_dashed_polyline(ImDrawList* list, const ImVec2* points, int count, ImU32 colour,
                         float thickness, float dash, float gap) {
    if (list == nullptr) return;
    for (const auto& [a, b] : dash_segments(points, count, dash, gap)) {
        list->AddLine(a, b, colour, thickness);
    }
}

}  // namespace qm
