/*
 * Shows one of three states, an installed update taking precedence over a running check, and
 * reports clicks through two flags the caller owns.
 */
#include "ui/update_control.h"

#include "ui/controls.h"
#include "ui/item_log.h"

namespace qm {

void draw_update_control(const JobSlot<UpdateOutcome>& update_job,
                         const std::optional<UpdateInfo>& installed_update, bool& restart_request,
                         ImU32 muted, bool& check_request) {
    if (installed_update) {
        if (primary_button("Restart now")) restart_request = true;
    } else if (update_job) {
        constexpr const char* checking = "Checking for updates…";
        ImGui::PushStyleColor(ImGuiCol_Text, muted);
        ImGui::TextUnformatted(checking);
        ImGui::PopStyleColor();
        log_item(checking);
    } else if (small_press_button("Check for updates")) {
        // The flags are raised here but not lowered, so the caller has to reset them once handled.
        check_request = true;
    }
}

}  // namespace qm
