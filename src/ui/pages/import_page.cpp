/*
 * Draws the page from which broker data gets into the books: saved broker logins, a card for a
 * running browser session, file import, opening holdings and the session's log. Saved brokers are
 * turned into BrokerLoginControl values first; the cards draw from these and only note what was
 * pressed, and act_on_broker_choice applies it afterwards. The order of the cards matters, because
 * they take their entrance in turn and the log fills the height left over.
 */
#include "ui/pages/import_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "anim/anim.h"
#include "db/broker_registry.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/browser_page.h"
#include "ui/pages/import_files_card.h"
#include "ui/pages/opening_holdings_card.h"
#include "ui/style.h"

namespace qm {

namespace {

constexpr const char* NO_LOGIN_HINT =
    "In-app login for this broker is not available yet; import its files below.";

void space(float points) { ImGui::Dummy(ImVec2(0, points * pixels_per_point())); }

// Puts the next item on the same line when it fits in the row.
void wrap_row(bool first, float next_width) {
    // The first item has no predecessor in the row, and the rectangle read below would belong to
    // something drawn earlier.
    if (first) return;
    // With the last item ending at 500, a spacing of 8 and a next width of 120, the new right edge
    // is 628: it stays on the line if the content reaches 640 and wraps if it ends at 620.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + next_width;
    // The content region is relative to the window, while item rectangles are in screen
    // coordinates, so the window's position is added.
    const float edge = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (right <= edge) ImGui::SameLine();
}

// The family has to be the one the button is drawn with, or rows wrap and edges align by a wrong
// width. The padding counts on both sides.
float button_width(const std::string& label, FontFamily family) {
    ScopedFont font(family, 14);
    return ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace

std::vector<BrokerLoginControl> broker_login_controls(const std::vector<SavedBrokerRow>& saved,
                                                      const std::optional<BrokerBrowser>& browser) {
    std::vector<BrokerLoginControl> controls;
    controls.reserve(saved.size());
    for (const SavedBrokerRow& row : saved) {
        const std::optional<BrokerInfo> info = find_broker(row.broker);
        // A broker code that the registry does not know is shown as it is, so the saved row still
        // appears, though without a login.
        const std::string name = info ? info->display_name : row.broker;
        BrokerLoginControl control;
        control.title =
            row.client_code.empty() ? name : fmt::format("{} · {}", name, row.client_code);
        control.has_login = info && info->start_page;
        // Both codes have to match: with two accounts at one broker, only the one whose browser is
        // open is marked.
        control.open = browser && browser->broker_code == row.broker &&
                       browser->client_code == row.client_code;
        control.request = BrowserLoginRequest{row.broker, row.client_code};
        controls.push_back(std::move(control));
    }
    return controls;
}

std::string broker_login_label(const BrokerLoginControl& control) {
    return control.open ? fmt::format("{}  (open)", control.title)
                        : fmt::format("Log in to {}", control.title);
}

// Called after the card is drawn, since it may change the page and close the browser that the
// controls were built from.
void act_on_broker_choice(App& app, bool manage_brokers,
                          std::optional<BrowserLoginRequest> request) {
    if (manage_brokers) app.page = Page::Brokers;
    if (!request) return;
    // Choosing the login that is already open just shows its page. Going on would close that
    // browser and ask for a new login.
    if (app.broker_browser && app.broker_browser->broker_code == request->broker_code &&
        app.broker_browser->client_code == request->client_code) {
        app.page = Page::Browser;
        return;
    }
    // There is one browser at a time, so another account's is closed before the new login is
    // requested.
    app.broker_browser.reset();
    app.browser_login_request = std::move(*request);
}

ImU32 log_line_colour(const std::string& line, const ThemePalette& palette) {
    // Tested before the warning sign, so a line with both gets the colour of a failure.
    if (line.find("FAILED") != std::string::npos) return palette.bad;
    if (line.find("⚠") != std::string::npos) return palette.warn;
    return palette.text;
}

void draw_rebuild_books_button(bool& rebuild) {
    if (press_button("Rebuild books")) rebuild = true;
}

void draw_broker_downloads_header(bool& manage_brokers, float width) {
    const float left = ImGui::GetCursorPosX();
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text("Download from your broker");
    }
    const std::string manage = "Manage brokers…";
    ImGui::SameLine();
    // Sets the button against the right edge: with left 20, width 600 and a button of 130 it
    // starts at 490. In a narrow card the max keeps it behind the heading instead of on top of it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(),
                                  left + width - button_width(manage, FontFamily::Proportional)));
    if (press_button(manage.c_str())) manage_brokers = true;
}

void draw_broker_login_cards(const std::vector<BrokerLoginControl>& controls,
                             std::optional<BrowserLoginRequest>& request) {
    bool first = true;
    for (size_t i = 0; i < controls.size(); ++i) {
        const BrokerLoginControl& control = controls[i];
        // Keeps ids apart when two saved rows produce the same label.
        ImGui::PushID(static_cast<int>(i));
        if (control.has_login) {
            const std::string label = broker_login_label(control);
            // The place in the row has to be settled before drawing, so the width is measured
            // first, in the semibold face of the primary button.
            wrap_row(first, button_width(label, FontFamily::Semibold));
            if (primary_button(label.c_str())) request = control.request;
        } else {
            // Plain text has no frame, so its bare width is enough here.
            wrap_row(first, ImGui::CalcTextSize(control.title.c_str()).x);
            label_text(control.title);
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                label_text(NO_LOGIN_HINT);
                ImGui::EndTooltip();
            }
        }
        first = false;
        ImGui::PopID();
    }
}

void draw_broker_login_list(const std::vector<BrokerLoginControl>& controls, bool& manage_brokers,
                            std::optional<BrowserLoginRequest>& request, float width) {
    const ThemePalette& palette = palette_for();
    draw_broker_downloads_header(manage_brokers, width);
    muted_card_note(
        "Log in to the broker right here. For Zerodha, Fyers, Dhan and Angel One, the trade "
        "books and ledgers the books are missing then download and import by themselves.");
    space(8);
    if (controls.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        wrapped_text("No brokers saved for this account. Add them under Setup → Brokers.");
        ImGui::PopStyleColor();
    }
    draw_broker_login_cards(controls, request);
}

void draw_session_log_lines(const std::vector<std::string>& lines) {
    const ThemePalette& palette = palette_for();
    for (const std::string& line : lines) {
        ImGui::PushStyleColor(ImGuiCol_Text, log_line_colour(line, palette));
        wrapped_text(line);
        ImGui::PopStyleColor();
    }
}

void draw_session_log(const std::vector<std::string>& lines) {
    const ThemePalette& palette = palette_for();
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text("Log");
    }
    space(4);
    // The card's bottom margin stays below the scrolling area.
    const float height = std::max(ImGui::GetContentRegionAvail().y - 18 * pixels_per_point(),
                                  4 * ImGui::GetTextLineHeightWithSpacing());
    // The log takes the height left in the page but at least four lines, so it stays readable when
    // the cards above use up the space.
    ImGui::BeginChild("session_log", ImVec2(ImGui::GetContentRegionAvail().x, height));
    if (lines.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text("Nothing imported in this session yet.");
        ImGui::PopStyleColor();
    } else {
        // Read before the lines are drawn, so it tells where the user had scrolled to. New lines
        // pull the view down only if it was already at the end; someone reading further up is not
        // moved.
        const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
        draw_session_log_lines(lines);
        if (at_end) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

void draw_import_page(App& app, FileDialogs* dialogs,
                      const std::function<void(const std::filesystem::path&)>& open_folder) {
    const ThemePalette& palette = palette_for();
    // Header row: title and subtitle, "Rebuild books" on the right.
    bool rebuild = false;
    // The header takes the button's width in points, whereas button_width returns pixels, hence
    // the division.
    draw_page_header_row(
        "Import broker files",
        "Stored as-is; books are rebuilt in date order, so any order and re-imports are safe.",
        palette, button_width("Rebuild books", FontFamily::Proportional) / pixels_per_point(),
        [&] { draw_rebuild_books_button(rebuild); });
    // This frame's log card shows what the rebuild said.
    if (rebuild) rebuild_open_book(app);

    // Stays empty without a book as well, and the card then shows its hint to add brokers.
    std::vector<SavedBrokerRow> saved;
    if (app.book) {
        // A failing query shows as no saved broker.
        if (auto rows = list_saved_brokers(*app.book)) saved = std::move(*rows);
    }
    const std::vector<BrokerLoginControl> controls =
        broker_login_controls(saved, app.broker_browser);

    AnimContext anim = ui_anim_context();
    bool manage_brokers = false;
    std::optional<BrowserLoginRequest> request;
    draw_card("brokers", staggered_block_progress(anim), [&](float inner) {
        draw_broker_login_list(controls, manage_brokers, request, inner);
    });
    // Done before the browser is tested below, so a session closed by this choice no longer gets
    // its download card in this frame.
    act_on_broker_choice(app, manage_brokers, std::move(request));
    if (app.broker_browser && app.broker_browser->session) {
        space(12);
        draw_browser_download_card(app, false, open_folder);
    }
    draw_import_files_card(app);
    draw_opening_holdings_card(app, dialogs);

    space(12);
    const std::vector<std::string>& log = app.status_log;
    // Has to be the last card: its scrolling area is sized by the space that remains, and anything
    // drawn after it would find none.
    draw_card("log", staggered_block_progress(anim), [&](float) { draw_session_log(log); });
}

}  // namespace qm
