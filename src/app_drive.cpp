/*
 * Connects the program to Google Drive and disconnects it. A sign-in opens a local listener, sends
 * the user to the authorization page and leaves a detached worker to wait for the answer. The
 * address, cancel flag and receiver stay in drive_sign_in_wait, from which the page can be
 * reopened or the wait cancelled.
 */
#include "app_drive.h"

#include <fmt/format.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "gdrive/drive_client.h"
#include "gdrive/drive_sign_in_file.h"

namespace qm {

void start_drive_sign_in(App& app, const RepaintHandle& repaint, const OpenInBrowser& open,
                         SignInTiming timing) {
    if (app.drive_sign_in_wait) return;
    app.drive_message.clear();
    app.drive_message_is_error = false;
    const auto credentials = drive_client_credentials();
    if (!credentials) {
        app.drive_message = std::string(DRIVE_NOT_SET_UP);
        app.drive_message_is_error = true;
        return;
    }
    // Opened before the address is built, because the address needs the listener's port.
    Result<LoopbackListener> listener = open_loopback_listener();
    if (!listener) {
        app.drive_message = listener.error();
        app.drive_message_is_error = true;
        return;
    }
    DriveAuthorization authorization =
        make_drive_authorization(app.service_addresses, credentials->client_id, listener->port);
    if (open) open(authorization.auth_url);
    // Shared by the UI thread and the worker, so it lives until both have let go.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = make_job_channel<DriveSignInResult>();
    try {
        std::thread(run_drive_sign_in_job, app.service_addresses, listener->fd, authorization.state,
                    authorization.verifier, authorization.redirect_uri, cancel, std::move(sender),
                    repaint, timing)
            .detach();
    } catch (const std::system_error& error) {
        ::close(listener->fd);
        app.drive_message = error.what();
        app.drive_message_is_error = true;
        return;
    }
    app.drive_sign_in_wait =
        DriveSignInWait{std::move(authorization.auth_url), std::move(cancel), std::move(receiver)};
}

void reopen_drive_sign_in_page(const App& app, const OpenInBrowser& open) {
    if (app.drive_sign_in_wait && open) open(app.drive_sign_in_wait->auth_url);
}

void cancel_drive_sign_in(App& app) {
    if (!app.drive_sign_in_wait) return;
    // The flag tells the worker to stop. Dropping the receiver as well means that a result already
    // on its way is never applied.
    if (app.drive_sign_in_wait->cancel) app.drive_sign_in_wait->cancel->store(true);
    app.drive_sign_in_wait.reset();
}

void disconnect_drive(App& app) {
    std::optional<DriveSignIn> sign_in = std::move(app.drive_sign_in);
    // A moved-from optional still holds a value, so without this reset the App would still count
    // as connected.
    app.drive_sign_in.reset();
    if (!sign_in) return;
    revoke_drive_token(app.service_addresses, sign_in->refresh_token);
    std::error_code ec;
    // With the error code, a missing file or a failed removal does not throw.
    std::filesystem::remove(drive_sign_in_path(), ec);
    app.last_backup_fingerprints.clear();
    app.drive_backups.reset();
    app.backup_message.clear();
    app.drive_message = "Disconnected. Backups already on Drive stay there.";
    app.drive_message_is_error = false;
}

}  // namespace qm
