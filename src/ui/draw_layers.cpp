#include "ui/draw_layers.h"

#include <memory>
#include <vector>

namespace qm {

namespace {

// Splitters are reused frame after frame (they keep their buffers); one
// per nesting depth.
std::vector<std::unique_ptr<ImDrawListSplitter>>& splitter_pool() {
    static std::vector<std::unique_ptr<ImDrawListSplitter>> pool;
    return pool;
}
size_t depth = 0;

}  // namespace

DrawSlot::DrawSlot(ImDrawList* list) : list_(list) {
    if (list_ == nullptr) return;
    auto& pool = splitter_pool();
    if (pool.size() <= depth) pool.push_back(std::make_unique<ImDrawListSplitter>());
    splitter_ = pool[depth++].get();
    splitter_->Split(list_, 2);
    splitter_->SetCurrentChannel(list_, 1);
}

DrawSlot::~DrawSlot() { close(); }

void DrawSlot::close() {
    if (splitter_ == nullptr) return;
    splitter_->Merge(list_);
    splitter_ = nullptr;
    --depth;
}

void DrawSlot::begin_fill() { splitter_->SetCurrentChannel(list_, 0); }

void DrawSlot::end_fill() { splitter_->SetCurrentChannel(list_, 1); }

ShapeMark mark_shapes(ImDrawList* list) {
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

}  // namespace qm
