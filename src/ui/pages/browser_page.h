// The Browser page: the header with the broker and its login state, the
// address line, the download card of the running session (also drawn on
// the Import page), and the place of the web view, which follows the main
// window on the screen.
//
// The pure part (titles, state texts, the PAN answer, the view's bounds and
// showing it) works on the BrokerBrowser; the draw pieces only draw and
// report what was clicked.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app.h"
#include "browser/browser_session.h"
#include "platform/gui/frame_context.h"
#include "ui/theme.h"

namespace qm {

// ---- Pure part ----------------------------------------------------------------

// The answer to the PAN question given in a frame.
enum class PanAnswer : uint8_t { None, Yes, No };

// The registry's display name (the code when unknown), with " · {client}"
// when the saved client code is not empty.
std::string browser_page_title(const BrokerBrowser& browser);

// "Logged in", "Loading…" or "Log in to continue".
std::string_view browser_status_text(bool logged_in, bool loading);

// Whether the session is opening, identifying, surveying or downloading.
bool browser_session_busy(const BrokerBrowser& browser);

// "downloading…" in stages OpeningTradebook to Downloading, nothing when
// Finished, else "starts when you log in".
std::string_view download_state_text(BrowserStage stage);

// Carries out the answer while the session waits for it; in any other stage
// (or without a session, or without an answer) nothing changes. Yes logs
// the confirmation, confirms the page's client, resumes the stage and puts
// the held messages back ahead of the queue; No fails the session and
// drops them.
void apply_pan_answer(BrokerBrowser& browser, PanAnswer answer);

// The view's rectangle on the screen: the main window's content corner
// plus the area (points) times pixels per point, each rounded half away
// from zero and saturated; width and height at least 1.
ScreenRect web_view_bounds(ScreenPoint window_origin, const PointRect& area,
                           float pixels_per_point);

// Gives the view these bounds unless they are the last ones given, then
// shows it and moves the focus into it unless it is shown. Failures are
// ignored.
void place_web_view(BrokerBrowser& browser, const ScreenRect& bounds);

// Takes a pending pop-up address and loads it in the same view when it is
// an http or https address; any other is dropped.
void load_popup_in_place(BrokerBrowser& browser);

// ---- Draw pieces ----------------------------------------------------------------

// The header row: title, status pill and, right-aligned, the toolbar. pan
// masks the log-out warning.
void draw_browser_status_header(const std::string& title, bool logged_in,
                                const ThemePalette& palette, BrokerBrowser& browser, bool& leave,
                                std::string_view pan);
void draw_browser_toolbar(BrokerBrowser& browser, bool logged_in, bool& leave,
                          std::string_view pan);

// The download card of a session at the full width: heading and state,
// "Downloaded files" (the folder made, then handed to open_folder) and, when
// finished, "Check again" (sets reset); the PAN question (sets answer); the
// log, filling the height left when fill_height, else at most 96 points.
void draw_download_card(const BrowserSession& session, bool fill_height, bool& reset,
                        PanAnswer& answer,
                        const std::function<void(const std::filesystem::path&)>& open_folder);

// The card for the App's browser session with its actions carried out
// (reset, the PAN answer); nothing without a session.
void draw_browser_download_card(
    App& app, bool fill_height,
    const std::function<void(const std::filesystem::path&)>& open_folder);

// The page, drawn into the current area; without a browser it switches to
// the Import page.
void draw_browser_page(App& app, FrameContext& ctx);

}  // namespace qm
