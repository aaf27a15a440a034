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

// Drives the session for one frame. True in the frame in which the page
// reported the end of the session after at least one file was imported.
bool pump_browser_session(BrokerBrowser& browser, Book& book, const std::string& pan,
                          const std::string& book_name);

// Hides the web view's window unless it is hidden already, gives the
// keyboard focus back to the main window and clears the shown flag; the
// browser and its session stay. Failures are ignored.
void hide_browser_view(BrokerBrowser& browser);

// Back to WaitingForLogin with an empty log, Console counts, held messages,
// question and files count; the confirmed client stays. Nothing without a
// session.
void reset_browser_session(BrokerBrowser& browser);

// Appends the line to the session log and writes it, "WARN " before it when
// flagged, to the day's console log.
void log_browser_line(BrowserSession& session, bool warning, const std::string& text);

// Logs "FAILED — {text}" as a warning line and finishes the session.
void fail_browser_session(BrowserSession& session, const std::string& text);

}  // namespace qm
