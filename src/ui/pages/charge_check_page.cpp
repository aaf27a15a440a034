/*
 * Draws a financial year's days with their estimated and ledger settlements, and a window over
 * them for typing one day's charges. The page keeps the year's rows in the App and hands them to
 * the grid, which gives back an editor when a row's button is pressed. That editor stays in the
 * App from frame to frame while the window edits it in place. The window's buttons only note an
 * action; after the window has ended, the editor is moved out, its changes are saved and the books
 * are rebuilt.
 */
#include "ui/pages/charge_check_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "db/segment.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

// A number against the right edge of its column.
void right_aligned(std::string_view text, ImU32 colour) {
    // Text wider than the cell gives a negative room and starts at the left edge instead of moving
    // into the column before. With 80 pixels free and a text of 50, the cursor moves 30.
    const float room = ImGui::GetContentRegionAvail().x -
                       ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
    coloured_label(text, colour);
}

// The default branch takes in each status not named above it, so a status added to the enum shows
// in the good colour until it has a case here.
ImU32 status_colour(ChargeCheckStatus status, const ThemePalette& palette) {
    switch (status) {
        case ChargeCheckStatus::NotInLedger:
            return palette.warn;
        case ChargeCheckStatus::CheckCharges:
            return palette.bad;
        default:
            return palette.good;
    }
}

// Fills the nine cells in the order of the grid's headings; the caller has begun the row and
// pushed its id. In a merged view charges_clicked is not written, so the caller must set it
// beforehand.
void draw_charge_check_cells(const ChargeCheckRow& row, bool merged, const ThemePalette& palette,
                             bool& charges_clicked) {
    const bool flagged = charge_check_flagged(row);
    ImGui::TableNextColumn();
    label_text(charge_check_date_text(row.trade_date));
    ImGui::TableNextColumn();
    label_text(row.account_label);
    ImGui::TableNextColumn();
    label_text(row.segment);
    ImGui::TableNextColumn();
    right_aligned(std::to_string(row.trades), palette.text);
    ImGui::TableNextColumn();
    right_aligned(format_inr(row.estimated_net), palette.text);
    ImGui::TableNextColumn();
    // A day without a ledger figure shows a dash here, while a missing difference leaves its cell
    // blank.
    right_aligned(row.ledger_net ? format_inr(*row.ledger_net) : "\u2014", palette.text);
    ImGui::TableNextColumn();
    const auto difference = charge_check_difference(row);
    right_aligned(difference ? format_inr(*difference) : "", flagged ? palette.bad : palette.text);
    ImGui::TableNextColumn();
    const ChargeCheckStatus status = charge_check_status(row);
    coloured_label(charge_check_status_text(status), status_colour(status, palette));
    ImGui::TableNextColumn();
    if (!merged) charges_clicked = small_press_button("Charges\u2026").clicked;
}

}  // namespace

// ---- Acting -----------------------------------------------------------------------

void act_on_charge_override(App& app, ChargeOverrideAction action) {
    if (action == ChargeOverrideAction::None || !app.charge_check.editor) return;
    // The editor leaves the App before anything can fail, so each return below closes the window,
    // except the one for an unreadable amount, which puts it back. A moved-from optional still
    // holds a value, hence the reset.
    ChargeOverrideEditor editor = std::move(*app.charge_check.editor);
    app.charge_check.editor.reset();
    if (!app.book) return;
    const auto segment = parse_segment_code(editor.segment);
    if (!segment) return;

    // For "Back to estimate" the list stays empty, and saving an empty list is what removes the
    // day's stored overrides.
    std::vector<ChargeOverride> changes;
    if (action == ChargeOverrideAction::Save) {
        auto read = charge_override_changes(editor);
        if (!read) {
            app.status_line = std::move(read).error();
            // The editor goes back with the text as typed, so the user can correct the one wrong
            // amount in the next frame.
            app.charge_check.editor = std::move(editor);
            return;
        }
        changes = std::move(*read);
    }
    if (auto saved = save_charge_overrides(*app.book, editor.broker_account_id, editor.trade_date,
                                           *segment, changes);
        !saved) {
        app.status_line = std::move(saved).error();
        return;
    }
    // Reached only when the save succeeded, so the books are not rebuilt for changes that were not
    // stored.
    rebuild_open_book(app);
}

// ---- Drawing ----------------------------------------------------------------------

void draw_only_differences_toggle(bool& only_differences) {
    press_checkbox(only_differences, "Only differences");
}

void draw_charge_check_table(Book& book, const std::vector<ChargeCheckRow>& rows,
                             bool only_differences, bool merged,
                             std::optional<ChargeOverrideEditor>& opened) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // Holds indices into rows, so the clipper can count just the rows that pass the filter. If
    // only rows 1 and 3 of five are flagged, shown is {1, 3}, the clipper runs over 0 and 1, and
    // position 1 draws rows[3].
    std::vector<size_t> shown;
    shown.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!only_differences || charge_check_flagged(rows[i])) shown.push_back(i);
    }
    // 18 points between columns, 5 between rows, in a scroll area over the
    // rest of the card.
    // The card's inner width is its item width; its bottom margin follows.
    const float height = std::max(160 * ppp, ImGui::GetContentRegionAvail().y - 13 * ppp);
    if (ImGui::BeginChild("chk_scroll", ImVec2(ImGui::CalcItemWidth(), height), false)) {
        // ImGui pads both sides of a cell, so each value is half the gap wanted. The style must be
        // set before BeginTable, which reads it.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(9 * ppp, 2.5f * ppp));
        if (ImGui::BeginTable("chk", 9, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
            ImGui::TableNextRow();
            const char* headings[] = {"DATE",   "ACCOUNT",    "SEGMENT", "TRADES", "ESTIMATED NET",
                                      "LEDGER", "DIFFERENCE", "STATUS",  ""};
            for (size_t c = 0; c < 9; ++c) {
                ImGui::TableNextColumn();
                if (c >= 3 && c <= 6) {
                    // Numbers and their captions keep to the right edge.
                    ScopedFont font(FontFamily::Semibold, 11);
                    // CalcTextSize measures in the current font, so the heading's font has to be
                    // active before this line or the caption would miss the edge.
                    const float room =
                        ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(headings[c]).x;
                    if (room > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room);
                }
                column_heading(headings[c], 11);
            }
            // Rows are one line high each: only those in view are laid out.
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(shown.size()));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    const ChargeCheckRow& row = rows[shown[static_cast<size_t>(i)]];
                    // The buttons in all rows carry the same label; the pushed position keeps
                    // their ids apart.
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    bool clicked = false;
                    draw_charge_check_cells(row, merged, palette, clicked);
                    if (clicked) opened = build_charge_override_editor(book, row);
                    ImGui::PopID();
                }
            }
            ImGui::EndTable();
            log_item("chk");
        }
        ImGui::PopStyleVar();
    }
    // EndChild is due whatever BeginChild returned, unlike EndTable, which may only follow a
    // BeginTable that returned true.
    ImGui::EndChild();
}

void draw_charge_override_rows(ChargeOverrideEditor& editor) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * ppp, 3 * ppp));
    if (ImGui::BeginTable("chg_edit", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (ChargeOverrideRow& row : editor.rows) {
            // This id and the box's id both come from the head, so the heads of one editor must
            // differ or their boxes would clash.
            ImGui::PushID(row.head.c_str());
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            label_text(row.head);
            ImGui::TableNextColumn();
            const std::string id = "chg_" + row.head;
            amount_box(id.c_str(), row.typed_text, 110);
            ImGui::TableNextColumn();
            if (row.entered) {
                ImGui::AlignTextToFramePadding();
                coloured_label("entered", palette_for().muted);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Writes action only on a click; the caller starts it at None, which then means that nothing was
// pressed.
void draw_charge_override_buttons(ChargeOverrideAction& action) {
    if (primary_button("Save & rebuild").clicked) action = ChargeOverrideAction::Save;
    ImGui::SameLine();
    if (press_button("Back to estimate").clicked) action = ChargeOverrideAction::BackToEstimate;
}

void draw_charge_override_body(ChargeOverrideEditor& editor, ChargeOverrideAction& action) {
    label_text(
        "Enter the charges as printed on the contract note. Heads you leave unchanged stay "
        "estimated.");
    vertical_space(6);
    draw_charge_override_rows(editor);
    vertical_space(8);
    // Worked out after the boxes are drawn, so the net follows what was typed in this same frame.
    label_text(charge_override_net_line(editor));
    vertical_space(8);
    draw_charge_override_buttons(action);
}

void draw_charge_override_editor(App& app) {
    if (!app.charge_check.editor) return;
    ChargeOverrideEditor& editor = *app.charge_check.editor;
    // ImGui takes the window's id from the part after ###, so the window stays the same one when
    // the account, date or segment in its title changes.
    const std::string title =
        fmt::format("Charges \u00B7 {} \u00B7 {} \u00B7 {}###charge_override", editor.account_label,
                    format_date(editor.trade_date, "%d-%m-%Y"), editor.segment);
    // Centred only when it appears, so the user can drag it away afterwards; the pivot of 0.5 puts
    // the window's middle, not its corner, on the centre.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool open = true;
    ChargeOverrideAction action = ChargeOverrideAction::None;
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings)) {
        draw_charge_override_body(editor, action);
    }
    ImGui::End();
    // Closing is looked at before the action and drops the typed text without saving.
    if (!open) {
        app.charge_check.editor.reset();
        return;
    }
    // Must come after the body is drawn: it moves the editor out of the App, and the reference
    // used above is then no longer valid.
    act_on_charge_override(app, action);
}

void draw_charge_check_page(App& app) {
    if (!app.book) return;
    const ThemePalette& palette = palette_for();
    const bool merged = !app.book->merged_sources.empty();
    const FinancialYear year = current_financial_year(app);

    const PageTitle title = page_title(app, Page::ChargeCheck);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Adds up the box, the gap and the label in pixels, then turns the sum into points for the
    // header: 120 pixels at 1.5 pixels per point are 80 points.
    const float toggle_width = (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                                ImGui::CalcTextSize("Only differences").x) /
                               pixels_per_point();
    draw_page_header_row(title.title, title.subtitle, palette, toggle_width,
                         [&] { draw_only_differences_toggle(app.charge_check.only_differences); });

    // The rows change only with a rebuild, which drops them: read once per
    // year, not every frame.
    ChargeCheckState& state = app.charge_check;
    // The year is the only thing compared, so whatever drops the rows must clear rows_year as
    // well; an empty list alone would pass for a year without rows.
    if (state.rows_year != year) {
        state.rows = load_charge_check_rows(*app.book, year.start, year.end);
        state.rows_year = year;
    }
    const std::vector<ChargeCheckRow>& rows = state.rows;
    // Counts all rows of the year, so the summary stays the same when "Only differences" hides
    // some of them.
    const ChargeCheckCounts counts = count_charge_check_rows(rows);
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        coloured_label(charge_check_summary(counts),
                       counts.differing == 0 ? palette.muted : palette.warn);
    }
    vertical_space(6);

    std::optional<ChargeOverrideEditor> opened;
    {
        PageCard card(12, true);
        draw_charge_check_table(*app.book, rows, app.charge_check.only_differences, merged, opened);
    }
    // A window open for another row closes without saving.
    if (opened) app.charge_check.editor = std::move(opened);
    // Comes last because a save in it can rebuild the books, after which book data and rows taken
    // earlier in this frame must not be used.
    if (!merged) draw_charge_override_editor(app);
}

}  // namespace qm
