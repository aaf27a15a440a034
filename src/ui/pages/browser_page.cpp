// Contents:
//   1. the pure part: titles, state texts, the PAN answer, the view's place
//   2. the header row and its toolbar
//   3. the download card
//   4. the page
#include "ui/pages/browser_page.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "browser/browser_host.h"
#include "db/broker_registry.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"

namespace qm {

// ---- 1. Pure part -------------------------------------------------------------

std::string browser_page_title(const BrokerBrowser& browser) {
    // A code the registry does not know is shown as it is. With a client ID the title reads like
    // "Name · AB1234", without one just the name.
    const std::optional<BrokerInfo> info = find_broker(browser.broker_code);
    const std::string name = info ? info->display_name : browser.broker_code;
    return browser.client_code.empty() ? name : fmt::format("{} · {}", name, browser.client_code);
}

// Being logged in goes before loading, so the pill does not flicker back to "Loading…" when a page
// loads after the login.
std::string_view browser_status_text(bool logged_in, bool loading) {
    if (logged_in) return "Logged in";
    if (loading) return "Loading…";
    return "Log in to continue";
}

bool browser_session_busy(const BrokerBrowser& browser) {
    if (!browser.session) return false;
    const BrowserStage stage = browser.session->stage;
    // Relies on the order of BrowserStage: whatever stands between OpeningTradebook and
    // Downloading counts as busy, so a stage added there disables "Log out" too.
    return stage >= BrowserStage::OpeningTradebook && stage <= BrowserStage::Downloading;
}

// The empty text for Finished tells the heading row to draw no state at all. Stages outside the
// download range, apart from Finished, get the text about logging in.
std::string_view download_state_text(BrowserStage stage) {
    if (stage >= BrowserStage::OpeningTradebook && stage <= BrowserStage::Downloading) {
        return "downloading…";
    }
    if (stage == BrowserStage::Finished) return {};
    return "starts when you log in";
}

// Called in every frame, mostly with None. An answer counts only while the session is at
// AwaitingAnswer, so one that comes after the session has moved on changes nothing.
void apply_pan_answer(BrokerBrowser& browser, PanAnswer answer) {
    if (answer == PanAnswer::None || !browser.session) return;
    BrowserSession& session = *browser.session;
    if (session.stage != BrowserStage::AwaitingAnswer) return;
    session.question.reset();
    // The held messages leave the session with either answer: "Yes" puts them back into the page's
    // queue, "No" lets them go with this local vector. The clear makes the moved-from vector
    // surely empty.
    std::vector<std::string> held = std::move(session.held_messages);
    session.held_messages.clear();
    if (answer == PanAnswer::Yes) {
        log_browser_line(
            session, false,
            fmt::format("You confirmed {} is this PAN's account.", session.client_code));
        session.confirmed_client = session.client_code;
        // The session goes on at the stage that was noted in resume_stage, not from the start.
        session.stage = session.resume_stage;
        if (browser.page_state) {
            std::vector<std::string>& queue = browser.page_state->queued_messages;
            // Inserted at the front, ahead of what is already queued: held a, b and queued c
            // become a, b, c.
            queue.insert(queue.begin(), std::make_move_iterator(held.begin()),
                         std::make_move_iterator(held.end()));
        }
        // Asks for a new frame, as the stage and the queue have just changed.
        browser.repaint.request("PAN answered");
        return;
    }
    fail_browser_session(session,
                         fmt::format("stopped: {} is not this PAN's account, so nothing was "
                                     "downloaded; log out and log in to this PAN's account",
                                     session.client_code));
}

namespace {

// Rounds to the nearest integer, halves away from zero, and clamps before the cast, because
// casting a double that does not fit is undefined. The first test is negated so that NaN, for
// which every comparison is false, also ends at the minimum.
int32_t saturated_int(double value) {
    const double rounded = std::round(value);
    if (!(rounded > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (rounded >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

// A size: at least 1, at most what ScreenRect holds.
int32_t saturated_size(double value) { return std::max<int32_t>(1, saturated_int(value)); }

}  // namespace

// Turns an area in points from the window's corner into screen pixels. The offset is rounded by
// itself, then added to the origin as a double, so the sum cannot overflow before it is clamped.
// With origin 100, x 10.5 and 1.5 pixels per point: 15.75 rounds to 16, which gives 116. An empty
// area still gets a size of 1 by 1.
ScreenRect web_view_bounds(ScreenPoint window_origin, const PointRect& area,
                           float pixels_per_point) {
    const double p = pixels_per_point;
    ScreenRect bounds;
    bounds.x = saturated_int(static_cast<double>(window_origin.x) +
                             static_cast<double>(saturated_int(p * area.x)));
    bounds.y = saturated_int(static_cast<double>(window_origin.y) +
                             static_cast<double>(saturated_int(p * area.y)));
    bounds.width = saturated_size(p * area.width);
    bounds.height = saturated_size(p * area.height);
    return bounds;
}

// Meant to be called in every frame. Without a view nothing is recorded, so the first call that
// finds one places and shows it.
void place_web_view(BrokerBrowser& browser, const ScreenRect& bounds) {
    if (!browser.view) return;
    // The native view is moved only when the rectangle differs from the last one set.
    if (!browser.last_bounds || *browser.last_bounds != bounds) {
        browser.view->set_bounds(bounds);
        browser.last_bounds = bounds;
    }
    // Comes after the bounds, so the view appears in its place at once. The shown flag limits
    // focus() to the moment of showing; repeated in each frame it would keep taking the keyboard
    // from the rest of the window.
    if (!browser.shown) {
        browser.view->show();
        browser.view->focus();
        browser.shown = true;
    }
}

void load_popup_in_place(BrokerBrowser& browser) {
    if (!browser.page_state || !browser.page_state->new_window_url) return;
    // Taken out and cleared before it is judged, so a request is handled once, even if its address
    // is refused or there is no view.
    const std::string url = std::move(*browser.page_state->new_window_url);
    browser.page_state->new_window_url.reset();
    // A pop-up may name any scheme (file:, javascript:, data:); only web
    // addresses are opened.
    if (browser.view && is_loadable_popup_url(url)) browser.view->load(url);
}

// ---- 2. Header row ------------------------------------------------------------

namespace {

// Takes off the item spacing that ImGui adds after the Dummy, so the gap is the size asked for.
// For 6 points at 2 pixels per point and a spacing of 8, the Dummy is 12 - 8 = 4 high. A gap
// smaller than the spacing ends up as the spacing.
void space(float points) {
    ImGui::Dummy(
        ImVec2(0, std::max(0.0f, points * pixels_per_point() - ImGui::GetStyle().ItemSpacing.y)));
}

// Must match how the button is laid out: call it with the font and frame padding the button will
// be drawn with, or the right alignment built on it is off.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

void hover_text(const char* text) {
    // Also answers for disabled items, so "Log out" explains itself while a download keeps it
    // greyed out.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    label_text(text);
    ImGui::EndTooltip();
}

// A rounded pill with its text, centred on the frame's line.
void draw_status_pill(std::string_view text, bool logged_in, float line_height,
                      const ThemePalette& palette) {
    const float ppp = pixels_per_point();
    // Centred on the row's line, which the title set.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = line_height;
    ScopedFont font(FontFamily::Semibold, 12);
    // A string_view need not end in a zero, so the end is passed along, here and when drawing.
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 pad(9 * ppp, 3 * ppp);
    const float height = size.y + 2 * pad.y;
    // Half of the spare height goes above the pill: text 14 high with padding 3 makes 20, which on
    // a line of 30 starts 5 lower. A pill taller than the line starts at its top.
    const ImVec2 min(at.x, at.y + std::max(0.0f, (line - height) / 2));
    const ImVec2 max(min.x + size.x + 2 * pad.x, min.y + height);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A corner radius of half the height makes the ends round.
    list->AddRectFilled(min, max, logged_in ? palette.accent_soft : palette.subtle, height / 2);
    list->AddText(ImVec2(min.x + pad.x, min.y + pad.y), logged_in ? palette.accent : palette.muted,
                  text.data(), text.data() + text.size());
    // Draw list calls take no room in the layout. The Dummy claims the pill's width and the line's
    // height, so that SameLine goes on to its right.
    ImGui::Dummy(ImVec2(max.x - at.x, std::max(line, height)));
    log_item(text);
}

}  // namespace

// Lays the buttons out from left to right, so their total width has to be known before the first
// is drawn. The width sum and the buttons below must change together.
void draw_browser_toolbar(BrokerBrowser& browser, bool logged_in, bool& leave,
                          std::string_view pan) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // Right to left: "‹ Import" at the edge, the page's controls before it.
    float width = button_width("‹ Import");
    if (logged_in) {
        width += gap + button_width("Log out");
    } else {
        // Four buttons have three gaps between them; the two of the logged-in state have one.
        width += 3 * gap + button_width("⟳") + button_width("⌂") + button_width("←");
    }
    const float edge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // With the cursor at 300, 500 left and a width of 180, the row starts at 800 - 180 = 620. In a
    // narrow window the max keeps it from sliding back over the title and the pill.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), edge - width));
    if (logged_in) {
        // Logging out is held back while the session downloads; the click is tested against busy
        // as well.
        const bool busy = browser_session_busy(browser);
        ImGui::BeginDisabled(busy);
        const bool out = press_button("Log out").clicked;
        ImGui::EndDisabled();
        hover_text("Forget this broker login, to log in to another account");
        if (out && !busy) log_out_of_broker(browser, pan);
    } else {
        // The view may not exist, and a click then does nothing.
        if (press_button("←").clicked && browser.view) browser.view->evaluate("history.back()");
        hover_text("Back");
        ImGui::SameLine();
        if (press_button("⌂").clicked && browser.view) browser.view->load(browser.start_url);
        hover_text("Start page");
        ImGui::SameLine();
        if (press_button("⟳").clicked && browser.view) browser.view->reload();
        hover_text("Reload");
    }
    ImGui::SameLine();
    // Only noted here: the caller still draws with this browser and leaves the page afterwards.
    if (press_button("‹ Import").clicked) leave = true;
}

void draw_browser_status_header(const std::string& title, bool logged_in,
                                const ThemePalette& palette, BrokerBrowser& browser, bool& leave,
                                std::string_view pan) {
    float line = 0;
    {
        ScopedFont font(FontFamily::Semibold, 17);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
        label_text(title);
        ImGui::PopStyleColor();
        // Measured while the title's font is active, because the frame height follows the font
        // size. The pill and the buttons are then centred on this height.
        line = ImGui::GetFrameHeight();
    }
    ImGui::SameLine(0, 10 * pixels_per_point());
    const bool loading = browser.page_state && browser.page_state->loading;
    draw_status_pill(browser_status_text(logged_in, loading), logged_in, line, palette);
    ImGui::SameLine();
    // The buttons' smaller frames centred on the title's line.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() +
                         std::max(0.0f, (line - ImGui::GetFrameHeight()) / 2));
    draw_browser_toolbar(browser, logged_in, leave, pan);
}

// ---- 3. Download card ---------------------------------------------------------

namespace {

constexpr const char* CARD_HEADING = "Trade books & funds statements the books are missing";

// The same range as in browser_session_busy and download_state_text. A change has to reach all
// three, or the spinner, the text and the locked "Log out" would disagree.
bool browser_stage_downloads(BrowserStage stage) {
    return stage >= BrowserStage::OpeningTradebook && stage <= BrowserStage::Downloading;
}

ImU32 log_line_colour(const SessionLogLine& line, const ThemePalette& palette) {
    // A failure is known by its text alone and goes before the warning flag, so code that logs one
    // must begin the line with "FAILED".
    if (line.text.starts_with("FAILED")) return palette.bad;
    if (line.warning) return palette.warn;
    return palette.text;
}

void draw_download_heading_row(
    const BrowserSession& session, bool& reset,
    const std::function<void(const std::filesystem::path&)>& open_folder) {
    const ThemePalette& palette = palette_for();
    // Both are read at the start of the row, before anything moves the cursor; left + room is the
    // right edge used below.
    const float left = ImGui::GetCursorPosX();
    const float room = ImGui::GetContentRegionAvail().x;
    {
        ScopedFont font(FontFamily::Semibold, 13.5f);
        ImGui::AlignTextToFramePadding();
        label_text(CARD_HEADING);
    }
    const std::string_view state = download_state_text(session.stage);
    if (!state.empty()) {
        ImGui::SameLine();
        if (browser_stage_downloads(session.stage)) {
            draw_spinner(14);
            ImGui::SameLine();
        }
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(state);
        ImGui::PopStyleColor();
    }
    const bool finished = session.stage == BrowserStage::Finished;
    // The width for "Check again" is reserved only when that button will be drawn, so "Downloaded
    // files" moves to the edge without it.
    float width = button_width("Downloaded files");
    if (finished) width += ImGui::GetStyle().ItemSpacing.x + button_width("Check again");
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), left + room - width));
    if (press_button("Downloaded files").clicked) {
        std::error_code error;
        // Made on demand, as the folder may not exist before the first download. One that exists
        // already is no error; if it cannot be made, nothing is opened.
        std::filesystem::create_directories(session.downloads_folder, error);
        // An empty std::function throws when called, so it is tested first.
        if (!error && open_folder) open_folder(session.downloads_folder);
    }
    if (finished) {
        ImGui::SameLine();
        // The session is const here, so the reset is left to the caller, which makes it after the
        // card is drawn.
        if (press_button("Check again").clicked) reset = true;
    }
}

void draw_pan_question(const std::string& question, PanAnswer& answer) {
    space(4);
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette_for().warn);
        // The wrap position counts from the window's left side, not from the cursor, so the
        // cursor's x is added to the room that is left.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x);
        // Passed as an argument and not as the format, so a percent sign in the text is printed as
        // it is.
        ImGui::TextWrapped("%s", question.c_str());
        log_item(question);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    if (primary_button("Yes, it is this PAN's account").clicked) answer = PanAnswer::Yes;
    ImGui::SameLine();
    if (press_button("No, stop").clicked) answer = PanAnswer::No;
    space(4);
}

// With fill_height the log takes the rest of the page; otherwise it is as high as its lines, up to
// a limit, and scrolls beyond that.
void draw_download_log(const std::vector<SessionLogLine>& log, bool fill_height) {
    const float ppp = pixels_per_point();
    if (!fill_height && log.empty()) return;
    ScopedFont font(FontFamily::Proportional, 12);
    const float width = ImGui::GetContentRegionAvail().x;
    float height = 0;
    if (fill_height) {
        // Leaves 8 points for the card's lower inset and keeps at least two lines in a low window.
        height = std::max(ImGui::GetContentRegionAvail().y - 8 * ppp,
                          2 * ImGui::GetTextLineHeightWithSpacing());
    } else {
        const ImGuiStyle& style = ImGui::GetStyle();
        float lines = 0;
        for (const SessionLogLine& line : log) {
            // Measures the lines as wrapped at the full width. At one pixel per point, three lines
            // of 15 with a spacing of 4 make 57, which is used; ten make 190, which is cut to 96.
            lines += ImGui::CalcTextSize(line.text.c_str(), nullptr, false, width).y +
                     style.ItemSpacing.y;
        }
        height = std::min(96 * ppp, lines);
    }
    const ThemePalette& palette = palette_for();
    // A transparent background lets the card's own surface show through.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::BeginChild("download_log", ImVec2(width, height));
    // Read before the lines are added, so it tells whether the reader was at the end before. Only
    // then does the log follow new lines; someone who has scrolled up is left in place.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x);
    for (const SessionLogLine& line : log) {
        ImGui::PushStyleColor(ImGuiCol_Text, log_line_colour(line, palette));
        ImGui::TextWrapped("%s", line.text.c_str());
        log_item(line.text);
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    if (at_end) ImGui::SetScrollHereY(1.0f);
    // EndChild is due whatever BeginChild returned, which is why that result is not tested.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace

// The card's height is known only after its content is laid out, yet its background must lie
// beneath. So a slot in the draw list is set aside first, the content is drawn as a group, and the
// slot is filled once the group's lower edge is known.
void draw_download_card(const BrowserSession& session, bool fill_height, bool& reset,
                        PanAnswer& answer,
                        const std::function<void(const std::filesystem::path&)>& open_folder) {
    const float ppp = pixels_per_point();
    const ThemePalette& palette = palette_for();
    const ImVec2 inset(12 * ppp, 8 * ppp);
    const float radius = 8 * ppp;
    ImGui::PushID("download_card");
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // A card 400 wide at one pixel per point leaves 400 - 24 = 376 for the content.
    const float inner = std::max(1.0f, width - 2 * inset.x);
    DrawSlot slot(ImGui::GetWindowDrawList());
    ImGui::SetCursorScreenPos(ImVec2(min.x + inset.x, min.y + inset.y));
    ImGui::BeginGroup();
    // What fills the width (the right-aligned buttons, wrapped text, the
    // log) stops at the card's inner edge.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float work_max = window->WorkRect.Max.x;
    const float content_max = window->ContentRegionRect.Max.x;
    const float inner_max = min.x + inset.x + inner;
    // These are ImGui's internal rectangles for the whole window. They are narrowed only while the
    // content is drawn and must be put back, or the rest of the page would keep the card's edge.
    // The min never widens them.
    window->WorkRect.Max.x = std::min(work_max, inner_max);
    window->ContentRegionRect.Max.x = std::min(content_max, inner_max);
    draw_download_heading_row(session, reset, open_folder);
    if (session.question) draw_pan_question(*session.question, answer);
    draw_download_log(session.log, fill_height);
    window->WorkRect.Max.x = work_max;
    window->ContentRegionRect.Max.x = content_max;
    ImGui::EndGroup();
    // The last item is the group just closed, so its lower edge plus the inset is the card's
    // bottom.
    const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + inset.y);
    slot.fill([&](ImDrawList* list) {
        list->AddRectFilled(min, max, palette.surface, radius);
        list->AddRect(min, max, palette.border, radius, 0, 1 * ppp);
    });
    // Goes back to the corner and claims the whole card as one item; otherwise the layout would go
    // on from the group's edge and lose the lower inset.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    ImGui::PopID();
}

void draw_browser_download_card(
    App& app, bool fill_height,
    const std::function<void(const std::filesystem::path&)>& open_folder) {
    if (!app.broker_browser || !app.broker_browser->session) return;
    BrokerBrowser& browser = *app.broker_browser;
    bool reset = false;
    PanAnswer answer = PanAnswer::None;
    // The card draws from a reference to the session, so the reset and the answer are applied only
    // after it returns. The reset comes first; apply_pan_answer then checks by itself whether
    // there is still a session that waits for an answer.
    draw_download_card(*browser.session, fill_height, reset, answer, open_folder);
    if (reset) reset_browser_session(browser);
    apply_pan_answer(browser, answer);
}

// ---- 4. The page --------------------------------------------------------------

namespace {

// The rest of the page, outlined, where the web view goes: its rectangle
// in points from the main window's content corner.
PointRect draw_web_view_frame(const ThemePalette& palette) {
    const float ppp = pixels_per_point();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    // The outline lies 1 point outside the view, inside the page's area.
    const ImVec2 min(at.x + ppp, at.y + ppp);
    // Keeps the far corner from passing the near one, so the size is never negative; a size of
    // zero becomes 1 in web_view_bounds.
    const ImVec2 max(std::max(min.x, at.x + room.x - ppp), std::max(min.y, at.y + room.y - ppp));
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - ppp, min.y - ppp),
                                        ImVec2(max.x + ppp, max.y + ppp), palette.border, 4 * ppp,
                                        0, 1 * ppp);
    ImGui::Dummy(ImVec2(std::max(1.0f, room.x), std::max(1.0f, room.y)));
    log_item("web view");
    // ImGui's positions are measured from the viewport's origin, which is taken off before
    // dividing into points: 140 with an origin of 100 at 2 pixels per point gives 20.
    // web_view_bounds multiplies by the same factor and adds the window's position.
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    return PointRect{(min.x - origin.x) / ppp, (min.y - origin.y) / ppp, (max.x - min.x) / ppp,
                     (max.y - min.y) / ppp};
}

}  // namespace

// Draws the header, then the card if there is a session, and last decides about the web view. The
// view is a native one that ImGui does not draw, so each way out of the page with a browser open
// either hides it or places it.
void draw_browser_page(App& app, FrameContext& ctx) {
    if (!app.broker_browser) {
        app.page = Page::Import;
        return;
    }
    BrokerBrowser& browser = *app.broker_browser;
    const ThemePalette& palette = palette_for();
    // Empty when no book is open; it is needed only by "Log out".
    const std::string pan = app.book ? app.book->pan : std::string();
    const std::string title = browser_page_title(browser);
    // Read once at the start, so the header, the card and the view agree within the frame, even if
    // the toolbar logs out in between.
    const bool logged_in = browser.page_state && browser.page_state->logged_in;
    bool leave = false;
    draw_browser_status_header(title, logged_in, palette, browser, leave, pan);
    if (!logged_in && browser.page_state) {
        ScopedFont font(FontFamily::Proportional, 11.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(browser.page_state->current_url);
        ImGui::PopStyleColor();
    }
    if (browser.session) {
        space(6);
        // After the login the view gives up its room, so the card may fill the height.
        draw_browser_download_card(app, logged_in, ctx.services.open_folder);
    }
    if (leave) {
        app.page = Page::Import;
        // Only hides the view: app.broker_browser is kept, and the page can be opened again with
        // it.
        hide_browser_view(browser);
        return;
    }
    if (logged_in) {
        // The download goes on without the view; the card fills the page.
        hide_browser_view(browser);
        return;
    }
    space(6);
    const PointRect area = draw_web_view_frame(palette);
    // Reached only before the login, as the logged-in path has returned above.
    load_popup_in_place(browser);
    // Without a window the origin is left at its default.
    const ScreenPoint origin = ctx.window ? ctx.window->content_position() : ScreenPoint{};
    // Worked out in every frame, so the view follows when the window moves or the layout changes.
    place_web_view(browser, web_view_bounds(origin, area, pixels_per_point()));
}

}  // namespace qm
