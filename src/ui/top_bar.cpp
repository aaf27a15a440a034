/*
 * Draws an open book's header row and the flashing status text. draw_top_bar lays out the masked
 * name and the chips from the left, then passes the edge they reached to draw_top_bar_controls.
 * That function sets the controls against the right side using the width measured in the previous
 * frame, and requests another frame when the width has changed. Year picks and the add-year wizard
 * go into the App, and closing the book is left to the very end.
 */
#include "ui/top_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "anim/anim.h"
#include "money/pan.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

// Pages not listed get the chooser, so a new page that does not depend on a year has to be added
// here.
bool page_has_year_chooser(Page page) {
    switch (page) {
        case Page::GlobalPnl:
        case Page::TradeScore:
        case Page::Rating:
        case Page::Import:
        case Page::Accounts:
        case Page::Brokers:
        case Page::CorporateActions:
        case Page::YearEndPrices:
        case Page::Browser:
            return false;
        default:
            return true;
    }
}

std::string financial_year_label(const FinancialYear& year) {
    const int y = static_cast<int>(year.start.year());
    // A year starting in 2024 reads "FY 2024-25"; the remainder and the zero padding turn 2099
    // into "FY 2099-00".
    return fmt::format("FY {}-{:02}", y, (y + 1) % 100);
}

AccountWizard add_year_wizard(const std::vector<FinancialYear>& years) {
    AccountWizard wizard = new_account_wizard();
    wizard.create_mode = false;
    wizard.step = 2;
    std::vector<Date> choices;
    for (const Date& start : recent_financial_year_starts()) {
        const bool held = std::any_of(years.begin(), years.end(),
                                      [&](const FinancialYear& y) { return y.start == start; });
        if (!held) choices.push_back(start);
    }
    // The first year not yet held is the default. When all recent years are held the list is
    // empty, and the start of 2000 merely gives chosen_year a value.
    Date chosen = choices.empty() ? financial_year_start(2000) : choices.front();
    if (!years.empty()) {
        // The held years may come in any order, so the latest is searched for. With 2022 and 2023
        // held, 2024 is preselected if it is among the choices; otherwise the default stands.
        int latest = static_cast<int>(years.front().start.year());
        for (const FinancialYear& y : years)
            latest = std::max(latest, static_cast<int>(y.start.year()));
        const Date next = financial_year_start(latest + 1);
        if (std::find(choices.begin(), choices.end(), next) != choices.end()) chosen = next;
    }
    wizard.year_choices = std::move(choices);
    wizard.chosen_year = chosen;
    return wizard;
}

void draw_financial_year_menu(const std::vector<std::string>& labels, size_t& selected, bool merged,
                              bool& add_year) {
    for (size_t i = 0; i < labels.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(labels[i].c_str(), i == selected)) selected = i;
        log_item(labels[i]);
        ImGui::PopID();
    }
    // A merged book is shown as read-only, so it gets no entry for adding a year.
    if (merged) return;
    ImGui::Dummy(ImVec2(0, 3 * pixels_per_point()));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 3 * pixels_per_point()));
    // The flag is only ever set here, so the caller must start it at false.
    if (ImGui::Selectable("+ Add financial year…")) add_year = true;
    log_item("+ Add financial year…");
}

// Mixes a and b channel by channel, alpha included: t = 0 gives a, t = 1 gives b. Adding 0.5 makes
// the truncating cast round to nearest, so 0 and 255 at t = 0.5 give 128. The clamp stops a t
// outside 0 to 1 from spilling into the neighbouring channel.
ImU32 blend_colour(ImU32 a, ImU32 b, float t) {
    ImU32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        const float c = std::clamp(ca * (1 - t) + cb * t + 0.5f, 0.0f, 255.0f);
        out |= static_cast<ImU32>(c) << shift;
    }
    return out;
}

namespace {

struct TopBarWidths {
    float controls = 0;  // from the chooser (or the theme switch) to "Close", pixels
};

// Right-aligned controls, drawn left to right from where last frame's width
// says they start. Returns false when "Close" closed the book.
bool draw_top_bar_controls(App& app, const ThemePalette& palette, float row_start, float y) {
    WidgetMemory& memory = widget_memory();
    const ImGuiID width_id = text_id("top_bar_controls");
    TopBarWidths& widths = memory.get_or_insert(width_id, TopBarWidths{});
    const float ppp = pixels_per_point();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The stored width is 0 on the first frame, so the controls start at the right edge until the
    // measurement below corrects them.
    const float left = right - widths.controls;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool chooser = page_has_year_chooser(app.page);

    ImGui::SameLine();
    // The caption is dropped when space is short. With a spacing of 8 and one pixel per point,
    // chips ending at 300 and controls starting at 430 leave 122, enough for it; a start at 420
    // leaves 112, and it is omitted.
    if (chooser && left - spacing - row_start >= 120 * ppp) {
        const char* label = "Financial year";
        const float w = ImGui::CalcTextSize(label).x;
        ImGui::SetCursorScreenPos(ImVec2(left - spacing - w, y + ImGui::GetStyle().FramePadding.y));
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(label);
        ImGui::PopStyleColor();
        ImGui::SameLine();
    }
    // In a narrow window the controls start where the chips end and run off to the right instead
    // of covering them.
    ImGui::SetCursorScreenPos(ImVec2(std::max(left, row_start), y));
    const float start = ImGui::GetCursorScreenPos().x;
    bool add_year = false;
    if (chooser) {
        std::vector<std::string> labels;
        for (const FinancialYear& year : app.financial_years) {
            labels.push_back(financial_year_label(year));
        }
        const size_t before = app.selected_year;
        // A selected index beyond the list leaves the box blank instead of reading past the end.
        const std::string shown =
            app.selected_year < labels.size() ? labels[app.selected_year] : "";
        ImGui::SetNextItemWidth(150 * ppp);
        if (ImGui::BeginCombo("##fy", shown.c_str())) {
            draw_financial_year_menu(labels, app.selected_year,
                                     app.book && !app.book->merged_sources.empty(), add_year);
            ImGui::EndCombo();
        }
        log_item("fy");
        // Cached reports belong to the year they were built for. Comparing with the earlier index
        // keeps the cache when the same year is picked again.
        if (app.selected_year != before) app.report_cache.reset();
        ImGui::SameLine(0, 8 * ppp);
    }
    draw_theme_control(app.theme);
    ImGui::SameLine(0, 8 * ppp);
    const bool close = press_button("Close").clicked;
    const float width = ImGui::GetItemRectMax().x - start;
    // The width is taken from the actual start, so it does not depend on where the controls were
    // placed and settles after one more frame. The half-pixel tolerance keeps rounding from
    // requesting repaints forever.
    if (std::abs(width - widths.controls) > 0.5f) {
        widths.controls = width;
        widget_memory().repaint().request("top bar layout");
    }
    if (add_year && app.book) app.account_wizard = add_year_wizard(app.financial_years);
    if (close) {
        close_book(app);
        return false;
    }
    return true;
}

}  // namespace

void draw_top_bar(App& app) {
    if (!app.book) return;
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    const Book& book = *app.book;
    // One centre line for the row: the name, the chips and the controls
    // (each a frame high) are centred on the middle of the tallest.
    const float row_top = ImGui::GetCursorPosY();
    const float name_height = 17 * ppp;
    const float frame_height = ImGui::GetFrameHeight();
    const float centre = row_top + std::max(name_height, frame_height) / 2;
    // SameLine moves the cursor back to the previous item's line, so the height must be set after
    // it. With a frame of 28 pixels at one pixel per point the centre lies 14 below the row's top,
    // and a 16-high chip starts 6 below it.
    auto centred = [&](float height) {
        ImGui::SameLine(0, 4 * ppp);
        ImGui::SetCursorPosY(centre - height / 2);
    };
    ImGui::SetCursorPosY(centre - name_height / 2);
    styled_text(mask_pan_in_text(book.name, book.pan), FontFamily::Semibold, 17, palette.text);
    // The chip: 12-point text with 2 points above and below.
    const float chip_height = 12 * ppp + 4 * ppp;
    if (!book.pan.empty()) {
        centred(chip_height);
        const std::string chip = fmt::format("PAN {}", mask_pan(book.pan));
        draw_card_frame(chip.c_str(), palette.muted, palette.subtle);
    }
    if (!book.merged_sources.empty()) {
        centred(chip_height);
        const std::string chip = fmt::format("Merged · {} PANs", book.merged_sources.size());
        draw_card_frame(chip.c_str(), palette.accent, palette.accent_soft);
        centred(12 * ppp);
        styled_text("read-only", FontFamily::Proportional, 12, palette.muted);
        // Refers to the item drawn last, so the hover test must directly follow the "read-only"
        // text.
        if (ImGui::IsItemHovered()) {
            std::string members;
            for (const BookListEntry& m : book.merged_sources) {
                if (!members.empty()) members += '\n';
                members +=
                    fmt::format("{}  ·  PAN {}", mask_pan_in_text(m.name, m.pan), mask_pan(m.pan));
            }
            // The text goes through "%s" because a percent sign in a member's name would otherwise
            // be read as a format.
            ImGui::SetTooltip("%s", members.c_str());
        }
    } else {
        centred(chip_height);
        draw_card_frame(book.trader ? "Trader (business income)" : "Investor (capital gains)",
                        palette.accent, palette.accent_soft);
    }
    const float row_start = ImGui::GetItemRectMax().x;
    // Converts the centre line from window coordinates, which include scrolling, to the screen
    // coordinates the controls are placed by.
    const float controls_top =
        ImGui::GetWindowPos().y - ImGui::GetScrollY() + centre - frame_height / 2;
    // Stays last: "Close" may end the book that the reference above points into.
    draw_top_bar_controls(app, palette, row_start, controls_top);
}

void draw_status_line(const std::string& status_line, ImU32 muted, ImU32 accent) {
    AnimContext ctx = ui_anim_context();
    const float p = flash_progress(ctx, text_id("status_flash"), status_line);
    // The slide takes only the first third of the flash, while the colour fades over all of it.
    const float e = ease_out_cubic(std::min(3 * p, 1.0f));
    // The indent shrinks from 6 points to 0: at p = 1/6 the eased value is 0.875, leaving 0.75
    // points. Rounding to 1/32 point makes the tail exactly 0, so the spacer is then left out.
    const float lead = std::round((1 - e) * 6 * 32) / 32;
    if (lead > 0) {
        ImGui::Dummy(ImVec2(lead * pixels_per_point(), 0));
        ImGui::SameLine(0, 0);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, blend_colour(accent, muted, p));
    // An empty status still draws a space, which keeps the line's height and stops the layout from
    // jumping.
    label_text(status_line.empty() ? std::string_view(" ") : std::string_view(status_line));
    ImGui::PopStyleColor();
}

void draw_status_bar(App&, const std::string& status_line, ImU32 muted, ImU32 accent) {
    draw_status_line(status_line, muted, accent);
}

}  // namespace qm
