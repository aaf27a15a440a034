/*
 * Draws the side panel of an open book and the column of the home screen, and turns clicks there
 * into changes of App. For a book, the year's warnings are counted first, then the navigation
 * table is walked row by row, and a click is kept aside until the whole list is drawn. Both
 * columns open a draw slot ahead of their rows and fill it afterwards, because the pill's
 * rectangle is known only once the selected row has been laid out.
 */
#include "ui/nav_panel.h"

#include <fmt/format.h>

#include <algorithm>

#include "reports/holdings.h"
#include "ui/about_section.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/navigation.h"
#include "ui/page_dispatcher.h"
#include "ui/rubber_band.h"
#include "ui/style.h"

namespace qm {

std::string nav_entry_label(Page page, std::string_view label, size_t issue_count) {
    if (page == Page::Issues && issue_count != 0)
        return fmt::format("{}  ({})", label, issue_count);
    return std::string(label);
}

// The navigation table has no row for Browser, so without the second test no row would be lit
// while that page is open.
bool nav_entry_selected(Page entry, Page current) {
    return entry == current || (current == Page::Browser && entry == Page::Import);
}

void apply_nav_click(App& app, Page entry) {
    if (is_write_page(entry) && app.book && !app.book->merged_sources.empty()) {
        app.pending_merged_page = entry;
        return;
    }
    app.page = entry;
    // A click on the page already shown drops the table too, which makes the next draw of a report
    // build it again from the book.
    app.report_cache.reset();
}

// Asks for the issues anew on each call, so draw_nav_panel calls it once and passes the number on.
size_t warn_issue_count(App& app) {
    if (!app.book) return 0;
    const FinancialYear year = current_financial_year(app);
    auto issues = issues_between(*app.book, year.start, year.end);
    if (!issues) return 0;
    return static_cast<size_t>(std::count_if(
        issues->begin(), issues->end(), [](const IssueRow& r) { return r.severity == "WARN"; }));
}

namespace {

void draw_nav_group_caption(std::string_view title, const ThemePalette& palette) {
    ImGui::Dummy(ImVec2(0, 12 * pixels_per_point()));
    ScopedFont font(FontFamily::Semibold, 11);
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text(title);
    ImGui::PopStyleColor();
}

void vertical_space(float points) { ImGui::Dummy(ImVec2(0, points * pixels_per_point())); }

}  // namespace

void draw_nav_content(float stretch, App& app, const ThemePalette& palette, size_t issue_count) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, 1 * pixels_per_point()));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ShapeMark mark = mark_shapes(list);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    DrawSlot pill(list);
    std::optional<Rect> selected_rect;
    std::optional<Page> clicked;
    for (const NavGroup& group : navigation_table()) {
        if (!group.title.empty()) {
            vertical_space(8);
            draw_nav_group_caption(group.title, palette);
            vertical_space(2);
        }
        for (const NavEntry& entry : group.entries) {
            const std::string label = nav_entry_label(entry.page, entry.label, issue_count);
            const bool selected = nav_entry_selected(entry.page, app.page);
            ImGui::PushID(static_cast<int>(entry.page));
            const WidgetResponse r = nav_item(selected, label.c_str());
            ImGui::PopID();
            if (selected) selected_rect = r.rect;
            if (r.clicked) clicked = entry.page;
        }
    }
    // Without a matching row the slot stays empty and no pill shows.
    if (selected_rect) draw_nav_pill(pill, *selected_rect, origin);
    pill.close();
    // The mark was taken before the slot and the rows, so both move together; the stretch is in
    // points, hence the factor.
    if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch * pixels_per_point()));
    ImGui::PopStyleVar();
    // Changing app.page inside the loop would judge later rows against the new page: with Ledger
    // open, a click on Dashboard would leave this frame with no row lit.
    if (clicked) apply_nav_click(app, *clicked);
}

void draw_nav_panel(App& app, WindowControl* window) {
    const ThemePalette& palette = palette_for();
    draw_brand_lockup(app.brand, window);
    vertical_space(14);
    const size_t issues = warn_issue_count(app);
    rubber_band_scroll_area("nav_list", rubber_band_id(0, "nav"), [&](float stretch) {
        draw_nav_content(stretch, app, palette, issues);
    });
}

void draw_home_nav(App& app, WindowControl* window) {
    draw_brand_lockup(app.brand, window);
    vertical_space(14);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, 1 * pixels_per_point()));
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    std::optional<Rect> selected_rect;
    {
        // The braces end the slot's lifetime before anything below the rows is drawn.
        DrawSlot pill(list);
        for (HomeSection section :
             {HomeSection::Accounts, HomeSection::Backup, HomeSection::About}) {
            std::string label(home_section_name(section));
            if (section == HomeSection::About && app.installed_update) {
                label = fmt::format("{}  (update)", label);
            }
            const bool selected = app.home_section == section;
            const WidgetResponse r = nav_item(selected, label.c_str());
            if (selected) selected_rect = r.rect;
            if (r.clicked) app.home_section = section;
        }
        if (selected_rect) draw_nav_pill(pill, *selected_rect, origin);
    }
    ImGui::PopStyleVar();
    // The theme switch sits at the foot of the column.
    const float foot = ImGui::GetFrameHeight() + 4 * ImGui::GetStyle().FramePadding.y;
    // With a window 600 high, padding 8 and foot 32, bottom is 560. The cursor is only ever moved
    // down, so in a low window the switch follows the rows instead of covering them.
    const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - foot;
    if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
    draw_theme_control(app.theme);
}

}  // namespace qm
