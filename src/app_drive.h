// Connecting and disconnecting Google Drive from the home screen: the
// sign-in start, its page opened again, its cancel, and the disconnect.
// All run on the UI thread; the waiting runs on the sign-in worker.
#pragma once

#include <functional>
#include <string>

#include "app.h"
#include "gdrive/drive_sign_in.h"
#include "platform/repaint.h"

namespace qm {

using OpenInBrowser = std::function<void(const std::string& url)>;

// Starts a sign-in: the listener, the authorization URL opened in the
// browser and the worker; drive_sign_in_wait holds the wait. Without client
// credentials, or when the listener cannot be opened, drive_message says
// why (as an error) and nothing waits. Nothing while a sign-in waits.
void start_drive_sign_in(App& app, const RepaintHandle& repaint, const OpenInBrowser& open,
                         SignInTiming timing = {});

// Opens the waiting sign-in's page again (the same state and verifier).
void reopen_drive_sign_in_page(const App& app, const OpenInBrowser& open);

// Tells the waiting worker to stop and forgets the wait.
void cancel_drive_sign_in(App& app);

// Revokes the token (the frame waits 15 s at most; the outcome is ignored),
// deletes gdrive.json and forgets the sign-in, the list, the fingerprints
// and the backup line: "Disconnected. Backups already on Drive stay there."
void disconnect_drive(App& app);

}  // namespace qm
