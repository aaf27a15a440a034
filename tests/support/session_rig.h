// A whole broker-browser session in the real web view under Xvfb, as the
// program runs it: the App with a temporary book, the browser opened for a
// broker account, and frames pumped with GTK served between them, a
// rebuild whenever the pump asks for one. Page scripts run a hundred times
// faster than in the program while a rig exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app.h"
#include "browser/browser_session.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm::test {

class SessionRig {
  public:
    explicit SessionRig(Date today);
    ~SessionRig();
    SessionRig(const SessionRig&) = delete;
    SessionRig& operator=(const SessionRig&) = delete;

    App& app() { return app_; }
    // Opens the broker browser for the account; false (with the status line
    // in the failure) when it did not open.
    bool open(const std::string& broker, const std::string& client);
    // Frames until the session finishes or the seconds run out, then a few
    // more; how many times the pump asked for a rebuild.
    int run_session(double seconds = 60);

    std::vector<std::string> log_texts() const;
    std::string log_dump() const;
    bool logged(const std::string& start) const;
    // The single integer an SQL query of the book answers, or -1.
    int64_t count(const std::string& sql);

  private:
    TempDataFolder data_;
    FixedToday today_;
    App app_;
};

}  // namespace qm::test

namespace qm::test {

// Looked at, not compared: the Browser page of a finished session of the
// broker account with the given log (a line's flag: drawn as a warning), in
// the light and dark looks, as "{prefix}-finished-{light|dark}.png" in the
// build's screenshots folder; the start page is a plain sign-in page of a
// fake site. False when Xvfb or the window could not run.
bool shoot_finished_session(const std::string& prefix, const std::string& broker,
                            const std::string& client, const std::vector<SessionLogLine>& log);

}  // namespace qm::test
