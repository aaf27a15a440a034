/*
 * Hands one update check to a detached worker thread and keeps the receiving end of its channel in
 * the application state, where a held receiver also blocks a second check.
 */
#include "app_update.h"

#include <system_error>
#include <thread>

#include "version.h"

namespace qm {

void start_update_check(App& app, const RepaintHandle& repaint, bool manual) {
    if (app.update_job || app.installed_update) return;
    if (!updates_allowed() || app.update_service.base_address.empty()) {
        if (manual) {
            app.update_status = "Updates are off in this build.";
            app.update_status_is_error = true;
        }
        return;
    }
    app.last_update_check = repaint.now();
    app.update_status.clear();
    app.update_status_is_error = false;

    UpdateJobInput input{app.update_service, installation_id(), build_version(), app.program_file,
                         repaint};
    auto [sender, receiver] = make_job_channel<UpdateOutcome>();
    try {
        std::thread([input = std::move(input), sender = std::move(sender)] {
            run_update_job(input, sender);
        }).detach();
    } catch (const std::system_error& error) {
        app.update_status = std::string("Update not checked: ") + error.what();
        app.update_status_is_error = true;
        return;
    }
    // Stored only once the thread exists: a failed start returns above with update_job still
    // empty, so a later check can try again.
    app.update_job = std::move(receiver);
}

}  // namespace qm
