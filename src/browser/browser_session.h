// The in-app broker browser and its login-and-download session, as the
// application state holds them. The session's driving (login check, page
// messages, download planning and imports) lives in pump_browser_session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brokers/zerodha_console/console_download_plan.h"
#include "db/book.h"
#include "platform/repaint.h"
#include "platform/service_addresses.h"
#include "platform/web_view.h"

namespace qm {

enum class BrowserStage : uint8_t {
    WaitingForLogin = 0,
    OpeningTradebook = 1,
    IdentifyingClient = 2,
    Surveying = 3,
    Downloading = 4,
    AwaitingAnswer = 5,
    Finished = 6,
};

struct SessionLogLine {
    bool warning = false;
    std::string text;
    bool operator==(const SessionLogLine&) const = default;
};

// Shared between the web view's handlers and the UI thread (both run on the
// UI thread, so no lock).
struct BrowserPageState {
    std::string current_url;
    std::vector<std::string> queued_messages;  // raw page messages, oldest first
    std::optional<std::string> new_window_url;
    bool loading = true;
    bool logged_in = false;
};

struct BrowserSession {
    explicit BrowserSession(std::filesystem::path downloads)
        : downloads_folder(std::move(downloads)) {}

    std::filesystem::path downloads_folder;
    std::vector<SessionLogLine> log;
    std::string client_code;  // as the page reported it
    ConsoleCounts console_counts;
    std::vector<std::string> held_messages;  // held back while a question is open
    std::optional<std::string> question;
    BrowserStage resume_stage = BrowserStage::WaitingForLogin;
    std::string confirmed_client;
    uint64_t files_downloaded = 0;
    BrowserStage stage = BrowserStage::WaitingForLogin;
    std::optional<double> last_login_check;  // seconds of the repaint clock
    // Where the completions of this run's scripts put the web view's error
    // texts for the next frame to fail the session with; a reset gives the
    // session a new one, so a late completion of an earlier run lands nowhere.
    std::shared_ptr<std::vector<std::string>> script_errors =
        std::make_shared<std::vector<std::string>>();
};

// A rectangle in points.
struct PointRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PointRect&) const = default;
};

struct BrokerBrowser {
    std::string broker_code;
    std::string client_code;  // the saved one; may be empty
    std::unique_ptr<WebView> view;
    std::shared_ptr<BrowserPageState> page_state;
    std::optional<BrowserSession> session;
    std::filesystem::path profile_folder;
    std::string start_url;
    RepaintHandle repaint;
    std::optional<ScreenRect> last_bounds;  // the last given to the view
    bool shown = false;
    // A copy of the App's, taken when the browser is opened.
    ServiceAddresses service_addresses;
    // Gives the keyboard focus back to the main window; none: nothing to do.
    std::function<void()> focus_main_window;
};

// Drives the session for one frame: the script errors reported since the
// last frame, the queued page messages in arrival order (dropped once the
// session is finished, held while the PAN question is open), then the
// pending script, or the login check at most every 2 seconds of the repaint
// clock. True only when, in this call, DONE, ERR or a message that failed
// to parse or check ended the session with at least one file imported; the
// session's own failures (a client mismatch, a planning error, a refused
// script) never make it true. Nothing without a session.
bool pump_browser_session(BrokerBrowser& browser, Book& book, const std::string& pan,
                          const std::string& book_name);

// Evaluates the script in the view and sets the stage to next at once (the
// stage to resume while the PAN question is open). An error the view
// reports, now or in a later frame, fails the session with "could not run
// the download in the page: {}".
void run_browser_script(BrokerBrowser& browser, const std::string& script, BrowserStage next);

// Back to WaitingForLogin with an empty log, page client, Console counts,
// held messages, question, files count and last login check; the downloads
// folder and the confirmed client stay. Nothing without a session.
void reset_browser_session(BrokerBrowser& browser);

// Appends the line to the session log and writes it, "WARN " before it when
// flagged, to the day's console log.
void log_browser_line(BrowserSession& session, bool warning, const std::string& text);

// Logs "FAILED — {text}" as a warning line and finishes the session.
void fail_browser_session(BrowserSession& session, const std::string& text);

// "Everything is in the books through yesterday."
std::string nothing_to_download_message(Book& book, Date today);

// Hides the web view's window unless it is hidden already, gives the
// keyboard focus back to the main window and clears the shown flag; the
// browser and its session stay. Failures are ignored.
void hide_browser_view(BrokerBrowser& browser);

}  // namespace qm
