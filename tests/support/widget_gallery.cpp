/*
 * Draws one page that shows the widget kit as cards in two columns, filling the main viewport. It
 * must run inside an ImGui frame. The widgets write their choices into GalleryState, which the
 * caller keeps between frames; the cards without a state argument show fixed samples. Each card
 * goes through card(), which draws the content first and fills the frame behind it once the height
 * is known. Sizes are given in points and multiplied by pixels_per_point().
 */
#include "support/widget_gallery.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <vector>

#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm::test {

namespace {

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// A page card: surface fill, 1-point border, corner radius 10, margin 18.
template <class Body>
void card(const char* caption, float width, Body&& body) {
    const float ppp = pixels_per_point();
    const ThemePalette& p = palette_for();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The height is known only after the body has been drawn, yet the fill must lie beneath it.
    // The slot therefore takes its place in the draw list now and gets its shapes later.
    DrawSlot slot(list);
    ImGui::SetCursorScreenPos(add(start, ImVec2(18 * ppp, 18 * ppp)));
    // The group keeps every new line of the body at the inset left edge and makes the whole
    // content one item, whose rectangle is read below.
    ImGui::BeginGroup();
    draw_section_caption(caption);
    body();
    ImGui::EndGroup();
    // The width is the caller's and only the height follows the content. At one pixel per point, a
    // card starting at y 100 whose content ends at y 200 gets its lower edge at 218.
    const ImVec2 max(start.x + width, ImGui::GetItemRectMax().y + 18 * ppp);
    slot.fill([&](ImDrawList* l) {
        l->AddRectFilled(start, max, p.surface, 10 * ppp);
        l->AddRect(start, max, p.border, 10 * ppp, 0, 1);
    });
    slot.close();
    // Back to the corner, so that one Dummy covers the whole card and the layout counts its
    // margins too. The extra 16 points are the gap to the next card: in the example above, the
    // Dummy is 118 + 16 = 134 high.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(max.x - start.x, max.y - start.y + 16 * ppp));
}

// The colour is popped right after the label, so later text keeps its own.
void muted_text(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    label_text(text);
    ImGui::PopStyleColor();
}

// The buttons' results are ignored, as only their look matters here. BeginDisabled and EndDisabled
// must stay paired around the greyed one.
void buttons_card(float width) {
    card("BUTTONS", width, [] {
        press_button("Import files");
        ImGui::SameLine();
        small_press_button("Edit");
        ImGui::SameLine();
        ImGui::BeginDisabled();
        small_press_button("Disabled");
        ImGui::EndDisabled();
        press_button_rich({"Fetch prices ⟳", FontFamily::Semibold, 15, palette_for().accent});
        ImGui::SameLine();
        primary_button("Save voucher");
    });
}

void check_boxes_card(GalleryState& state, float width) {
    card("CHECK BOXES", width, [&] {
        press_checkbox(state.details, "Show lot details");
        press_checkbox_rich(state.mutual_funds, {"Include mutual funds", FontFamily::Proportional,
                                                 12.5f, palette_for().muted});
    });
}

void choices_card(GalleryState& state, float width) {
    static const SegmentOption<uint8_t> VOUCHER_TYPES[] = {
        {0, "Journal"}, {1, "Payment"}, {2, "Receipt"}, {3, "Contra"}};
    // No value stands for no limit, which keeps "All dates" apart from "This FY", whose value is
    // 0.
    static const SegmentOption<std::optional<uint8_t>> RANGES[] = {
        {std::nullopt, "All dates"}, {uint8_t{0}, "This FY"}, {uint8_t{1}, "Last FY"}};
    static const SegmentOption<std::string_view> SEGMENTS[] = {
        {"CASH", "Cash"}, {"FNO", "F&O"}, {"COMM", "Commodity"}, {"CDS", "Currency"}};
    static const std::vector<std::string> BROKERS = {"ZERODHA", "FYERS", "DHAN", "ANGELONE"};
    card("CHOICES", width, [&] {
        draw_theme_control(state.theme);
        segmented_control("voucher_type", state.voucher_type, VOUCHER_TYPES);
        segmented_date_range_control("date_range", state.date_range, RANGES);
        segmented_filter_control("segment", state.segment, SEGMENTS);
        filter_combo_box("broker", "All brokers", BROKERS, state.broker);
    });
}

void brand_card(GalleryState& state, float width) {
    card("BRAND", width, [&] {
        animated_card(56 * pixels_per_point(), state.brand);
        ImGui::SameLine();
        Brand household;
        household.name = "asha rao traders";
        // Gives the second card an id scope of its own, apart from the first card in the same
        // window.
        ImGui::PushID("household");
        animated_card(40 * pixels_per_point(), household);
        ImGui::PopID();
    });
}

void navigation_card(GalleryState& state, float width) {
    static constexpr std::array<const char*, 4> ROWS = {"Dashboard", "Global P&L", "Trade score",
                                                        "Import broker files"};
    card("NAVIGATION", width, [&] {
        const float ppp = pixels_per_point();
        const ThemePalette& p = palette_for();
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float panel_width = 240 * ppp;
        // Background of the whole panel, reserved in the outer window's list before the child
        // window draws over it.
        DrawSlot panel(list);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2 * ppp));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * ppp, 8 * ppp));
        // The height is worked out by hand: four rows of 28 points, three gaps of 2 (6) and
        // padding of 8 above and below (16), so 134 points. It has to change along with the number
        // of rows.
        ImGui::BeginChild("rows", ImVec2(panel_width, (28 * 4 + 6 + 16) * ppp), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground |
                              ImGuiWindowFlags_AlwaysUseWindowPadding);
        ImGui::BeginGroup();
        // A child window has a draw list of its own, so the pill behind the selected row is
        // reserved in this one and not in the outer list.
        ImDrawList* rows_list = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        DrawSlot pill(rows_list);
        // Set once the selected row has been drawn and its rectangle is known. If nav_row is
        // outside the table, no row matches and no pill is drawn.
        std::optional<Rect> selected;
        for (size_t i = 0; i < ROWS.size(); ++i) {
            const WidgetResponse r = nav_item(i == state.nav_row, ROWS[i]);
            if (i == state.nav_row) selected = r.rect;
            // The row was already drawn with the old selection, so a click shows its pill from the
            // next frame on.
            if (r.clicked) state.nav_row = i;
        }
        if (selected) draw_nav_pill(pill, *selected, origin);
        pill.close();
        ImGui::EndGroup();
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
        // The last item is still the child window, since popping style values does not change it,
        // so this is the panel's lower right corner.
        const ImVec2 end = ImGui::GetItemRectMax();
        panel.fill([&](ImDrawList* l) { l->AddRectFilled(start, end, p.sidebar, 8 * ppp); });
        panel.close();
    });
}

void formatting_card(float width) {
    card("FORMATTING", width, [] {
        // The amounts cover zero, both sides of 1000, a negative, a large value and one with more
        // than two decimals.
        for (double amount : {0.0, 999.5, 1000.0, -250000.0, 12345678.0, 99999.999}) {
            muted_text(fmt::format("{} → {}", format_float_trimmed(amount),
                                   format_rupees_compact(amount)));
        }
        // The same day is typed in two orders, followed by a day that no calendar has. A dash is
        // printed when parsing gives no date.
        for (const char* typed : {"05-03-2025", "2025-03-05", "31-02-2024"}) {
            const auto date = parse_user_date(typed);
            muted_text(fmt::format("{} → {}", typed,
                                   date ? format_date(*date, "%d %b %Y") : std::string("—")));
        }
        label_text(fmt::format("Backup of {}", format_timestamp_short(DateTime{
                                                   make_date(2025, 3, 5), TimeOfDay{8, 37, 0}})));
        const ThemePalette& p = palette_for();
        draw_card_frame("Merged · 2 PANs", p.accent, p.accent_soft);
        ImGui::SameLine();
        draw_card_frame("read-only", p.warn, p.warn_soft);
        ImGui::SameLine();
        draw_card_frame("Trader (business income)", p.muted, p.subtle);
    });
}

void palette_card(float width) {
    card("PALETTE", width, [] {
        const ThemePalette& p = palette_for();
        const std::pair<const char*, ImU32> roles[] = {{"background", p.background},
                                                       {"surface", p.surface},
                                                       {"sidebar", p.sidebar},
                                                       {"border", p.border},
                                                       {"text", p.text},
                                                       {"muted", p.muted},
                                                       {"accent", p.accent},
                                                       {"accent_soft", p.accent_soft},
                                                       {"hover", p.hover},
                                                       {"subtle", p.subtle},
                                                       {"faint", p.faint},
                                                       {"good", p.good},
                                                       {"bad", p.bad},
                                                       {"warn", p.warn},
                                                       {"warn_soft", p.warn_soft}};
        const float ppp = pixels_per_point();
        // Stays in force to the end of the lambda, so the line height measured below belongs to
        // this size.
        ScopedFont font(FontFamily::Proportional, 11.5f);
        const ImVec2 grid = ImGui::GetCursorScreenPos();
        ImDrawList* list = ImGui::GetWindowDrawList();
        // At one pixel per point, index 7 falls in column 2 of row 1, which is 220 to the right of
        // the grid's corner and 26 down.
        for (size_t i = 0; i < std::size(roles); ++i) {
            // Five cells of 110 points to a row.
            const ImVec2 at(grid.x + static_cast<float>(i % 5) * 110 * ppp,
                            grid.y + static_cast<float>(i / 5) * 26 * ppp);
            const ImVec2 swatch_end = add(at, ImVec2(18 * ppp, 18 * ppp));
            list->AddRectFilled(at, swatch_end, roles[i].second, 4 * ppp);
            list->AddRect(at, swatch_end, p.border, 4 * ppp);
            ImGui::SetCursorScreenPos(
                ImVec2(at.x + 24 * ppp, at.y + (18 * ppp - ImGui::GetTextLineHeight()) / 2));
            label_text(roles[i].first);
        }
        // Fifteen roles at five to a row make 3 rows of 26 points, and a sixteenth would need a
        // fourth. The Dummy of no height gives the card's group the grid's full extent, since
        // moving the cursor alone adds no item to measure.
        ImGui::SetCursorScreenPos(ImVec2(grid.x, grid.y + 3 * 26 * ppp));
        ImGui::Dummy(ImVec2(5 * 110 * ppp, 0));
    });
}

}  // namespace

void draw_widget_gallery(GalleryState& state) {
    const float ppp = pixels_per_point();
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.WorkPos);
    ImGui::SetNextWindowSize(viewport.WorkSize);
    // Begin reads these three values, so they are pushed before it. The count in PopStyleVar at
    // the end must match.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32 * ppp, 24 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(
        "gallery", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    label_text("Widget kit", text_styles().heading);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float gap = 24 * ppp;
    // With a 1280-pixel viewport at one pixel per point, the padding leaves 1216, the gap leaves
    // 1192, and each column gets 596.
    const float column = (ImGui::GetContentRegionAvail().x - gap) / 2;

    ImGui::SetCursorScreenPos(top);
    ImGui::BeginGroup();
    buttons_card(column);
    check_boxes_card(state, column);
    choices_card(state, column);
    brand_card(state, column);
    ImGui::EndGroup();

    // The right column starts again at the saved top. Its group holds the left edge there; without
    // it, every card after the first would fall back to the window's own margin.
    ImGui::SetCursorScreenPos(ImVec2(top.x + column + gap, top.y));
    ImGui::BeginGroup();
    navigation_card(state, column);
    formatting_card(column);
    palette_card(column);
    ImGui::EndGroup();

    ImGui::End();
    ImGui::PopStyleVar(3);
}

}  // namespace qm::test
