// The update control at the right of the About heading.
#pragma once

#include <imgui.h>

#include <optional>

#include "platform/job_channel.h"
#include "update/update.h"

namespace qm {

// "Check for updates" (a small button) while nothing runs, "Checking for
// updates…" in the muted colour while a check runs, the accent button
// "Restart now" once an update is installed. A click sets its request flag;
// the caller acts on the flags after drawing.
void draw_update_control(const JobSlot<UpdateOutcome>& update_job,
                         const std::optional<UpdateInfo>& installed_update, bool& restart_request,
                         ImU32 muted, bool& check_request);

}  // namespace qm
