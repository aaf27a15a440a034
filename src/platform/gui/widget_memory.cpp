/*
 * Keeps one WidgetMemory per toolkit context in a function-local map, made on first use and
 * dropped by forget_widget_memory.
 */
#include "platform/gui/widget_memory.h"

namespace qm {

namespace {
std::map<ImGuiContext*, WidgetMemory>& memories() {
    static std::map<ImGuiContext*, WidgetMemory> all;
    return all;
}
}  // namespace

WidgetMemory& widget_memory() { return memories()[ImGui::GetCurrentContext()]; }

void forget_widget_memory(ImGuiContext* context) { memories().erase(context); }

}  // namespace qm
