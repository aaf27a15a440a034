// Typed per-widget memory: values kept between frames under a widget's id,
// for animation and other state that belongs to the drawing and not to the
// application state. Each toolkit context has its own; nothing is saved.
#pragma once

#include <imgui.h>

#include <any>
#include <map>
#include <typeindex>
#include <utility>

#include "platform/repaint.h"

namespace qm {

class WidgetMemory {
  public:
    // The value of type T under id, or null when there is none.
    template <class T>
    T* find(ImGuiID id) {
        auto it = values_.find({id, std::type_index(typeid(T))});
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    // The value of type T under id, made from initial when there is none.
    template <class T>
    T& get_or_insert(ImGuiID id, T initial) {
        auto key = std::make_pair(id, std::type_index(typeid(T)));
        auto it = values_.find(key);
        if (it == values_.end()) it = values_.emplace(key, std::move(initial)).first;
        return *std::any_cast<T>(&it->second);
    }
    template <class T>
    void insert(ImGuiID id, T value) {
        values_[{id, std::type_index(typeid(T))}] = std::move(value);
    }
    template <class T>
    void remove(ImGuiID id) {
        values_.erase({id, std::type_index(typeid(T))});
    }
    void clear() { values_.clear(); }

    // Where the widgets of this context ask for repaints.
    const RepaintHandle& repaint() const { return repaint_; }
    void set_repaint(RepaintHandle handle) { repaint_ = std::move(handle); }

  private:
    RepaintHandle repaint_;
    std::map<std::pair<ImGuiID, std::type_index>, std::any> values_;
};

// The memory of the current toolkit context.
WidgetMemory& widget_memory();
// Forgets the memory of a context that is being destroyed.
void forget_widget_memory(ImGuiContext* context);

}  // namespace qm
