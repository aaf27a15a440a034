/*
 * Draws the page from the rows held in App: each frame edits the typed texts in place, and the To
 * P&L column is worked out from those same texts. The row list is loaded once, when App holds
 * none, and kept from frame to frame so that typing survives. Button clicks are only noted while
 * the buttons are drawn. The fetch and the save run after the table, so neither touches the rows
 * while the table holds references to them.
 */
#include "ui/pages/year_end_prices_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app_jobs.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

// The switch has no default, so a compiler can point out a tone added later. Warn leaves the
// switch and shares the final return, which also covers a value outside the enum.
ImU32 tone_colour(ToPnl::Tone tone) {
    const ThemePalette& palette = palette_for();
    switch (tone) {
        case ToPnl::Tone::Good:
            return palette.good;
        case ToPnl::Tone::Bad:
            return palette.bad;
        case ToPnl::Tone::Warn:
            break;
    }
    return palette.warn;
}

constexpr const char* NOTE =
    "NSE prices are fetched from NSE's F&O bhavcopy. MCX and BSE prices: type the settlement "
    "price from the exchange's bhavcopy or your broker's contract note.";

}  // namespace

// The field's id "price" is the same in each row, so a caller drawing several rows must push an id
// of its own around each call, as the table does.
void draw_settlement_price_input(YearEndPriceRow& row) {
    text_box("price", row.price_text, "", 90);
    if (!row.position.price_source.empty()) {
        ImGui::SameLine();
        ScopedFont font(FontFamily::Proportional, 11);
        ImGui::AlignTextToFramePadding();
        coloured_label(row.position.price_source, palette_for().muted);
    }
}

void draw_year_end_positions_table(std::vector<YearEndPriceRow>& rows) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // The padding is pushed before BeginTable because a table takes its cell padding when it
    // begins. The pop stands outside the if, so the style stack balances even when BeginTable
    // returns false.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9 * ppp, 3 * ppp));
    if (ImGui::BeginTable("ye_prices", 9, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableNextRow();
        // The headings are an ordinary first row and scroll with the rest. Their number must match
        // the nine columns given to BeginTable, or the cells below shift sideways.
        for (const char* heading : {"", "DATE", "ACCOUNT", "SEGMENT", "CONTRACT", "QTY",
                                    "OPENED AT", "SETTLEMENT PRICE", "TO P&L"}) {
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
            ScopedFont font(FontFamily::Semibold, 11);
            label_text(heading);
            ImGui::PopStyleColor();
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            YearEndPriceRow& row = rows[i];
            const YearEndPosition& position = row.position;
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            coloured_label(position.kind == "EXP" ? "Expired" : "Year end", palette.muted);
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            label_text(format_date(position.date, "%d-%m-%Y"));
            ImGui::TableNextColumn();
            label_text(position.broker_label);
            ImGui::TableNextColumn();
            label_text(position.segment);
            ImGui::TableNextColumn();
            label_text(position.symbol);
            ImGui::TableNextColumn();
            label_text(fmt::format("{}", position.qty));
            ImGui::TableNextColumn();
            label_text(opened_at_text(position));
            ImGui::TableNextColumn();
            draw_settlement_price_input(row);
            ImGui::TableNextColumn();
            // Worked out after the price field is drawn, so the result follows a keystroke in the
            // same frame.
            const ToPnl pnl = to_pnl(position, row.price_text);
            ImGui::AlignTextToFramePadding();
            coloured_label(pnl.text, tone_colour(pnl.tone));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_year_end_prices_card(std::vector<YearEndPriceRow>& rows) {
    const ThemePalette& palette = palette_for();
    draw_card(
        "ye_prices_card", 1,
        [&](float inner) {
            if (rows.empty()) {
                coloured_label(
                    "No derivatives were open at a year end or held to expiry without "
                    "a closing trade.",
                    palette.muted);
                return;
            }
            // The scroll area takes the rest of the page, above the card's margin.
            const float ppp = pixels_per_point();
            // With 600 pixels left at scale 1 the area is 584 high; with 100 left it stays at 160
            // and runs past the page.
            const float height = std::max(160 * ppp, ImGui::GetContentRegionAvail().y - 16 * ppp);
            if (ImGui::BeginChild("ye_prices_scroll", ImVec2(inner, height), false,
                                  ImGuiWindowFlags_HorizontalScrollbar)) {
                draw_year_end_positions_table(rows);
            }
            // EndChild is due whatever BeginChild returned, unlike EndTable, which is called only
            // after a true result.
            ImGui::EndChild();
        },
        0, 12);
}

void save_year_end_price_rows(App& app) {
    if (!app.book || !app.price_entry_rows) return;
    const std::vector<std::string> failures =
        save_changed_year_end_prices(*app.book, *app.price_entry_rows);
    // The rebuild runs even when some rows failed, since others may have been written. The
    // failures wait in a local until it is done, which makes their message the last text set here.
    rebuild_open_book(app);
    if (!failures.empty())
        app.status_line = fmt::format("Not saved: {}", fmt::join(failures, ", "));
}

void draw_year_end_prices_page(App& app, const RepaintHandle& repaint,
                               const SettlementPricesJob& job) {
    if (!app.book) return;
    if (!app.price_entry_rows) {
        // A failed listing is stored as an empty list. The optional then holds a value, so the
        // query is not repeated on each frame.
        auto listed = list_year_end_positions(*app.book);
        app.price_entry_rows =
            year_end_price_rows(listed ? std::move(*listed) : std::vector<YearEndPosition>{});
    }
    std::vector<YearEndPriceRow>& rows = *app.price_entry_rows;
    const ThemePalette& palette = palette_for();
    const PageTitle title = page_title(app, Page::YearEndPrices);
    ImGui::PushTextWrapPos(0);
    draw_page_header_row(title.title, title.subtitle, palette, 0, nullptr);
    ImGui::PopTextWrapPos();
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        ImGui::PushTextWrapPos(0);
        wrapped_text(NOTE);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    vertical_space(8);

    // Taken before the fields are drawn, so a text typed in this frame enables the button on the
    // next one.
    const bool changed = any_price_row_changed(rows);
    ImGui::BeginDisabled(!changed);
    const bool save = primary_button("Save & rebuild").clicked && changed;
    ImGui::EndDisabled();
    ImGui::SameLine();
    // A job held by App means a fetch is under way; the button stays disabled until it is gone, so
    // a second one can't be started here.
    const bool running = app.settlement_prices_job.has_value();
    ImGui::BeginDisabled(running);
    const bool fetch = press_button("Fetch NSE prices").clicked && !running;
    ImGui::EndDisabled();
    if (running) {
        ImGui::SameLine();
        draw_spinner(14);
    }
    vertical_space(10);

    draw_year_end_prices_card(rows);

    if (fetch) start_settlement_prices_fetch(app, repaint, job);
    if (save) save_year_end_price_rows(app);
}

void draw_year_end_prices_page(App& app, const RepaintHandle& repaint) {
    draw_year_end_prices_page(app, repaint, fetch_fno_prices_job);
}

}  // namespace qm
