/*
 * Runs a hand-typed voucher from text boxes to a posted record. Each frame, draw_new_voucher_frame
 * fills an empty form, reads the chart of accounts and draws the card; the drawing code edits the
 * form's texts in place but reports Remove and Save only through out-parameters. Those are acted
 * on once drawing is over, removal first. A save turns the texts into a signed draft, posts it in
 * one transaction and empties the lines, which makes the next frame start a fresh form. A failed
 * save keeps the typed lines and puts its message in the status line.
 */
#include "ui/pages/new_voucher_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <cstddef>

#include "db/accounts.h"
#include "db/vouchers.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/pages/entry_widgets.h"
#include "ui/report_toolbars.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

// ---- 1. The form ------------------------------------------------------------

void prepare_voucher_form(VoucherForm& form) {
    // An empty line list is the only sign that the form needs filling. Removing the last line
    // therefore also resets date, type and narration on the next frame, just as a successful save
    // does.
    if (!form.lines.empty()) return;
    form.date_text = format_date(today_local_date(), "%d-%m-%Y");
    form.vtype = std::string(VOUCHER_TYPES[0]);
    form.narration.clear();
    form.lines.assign(2, VoucherFormLine{});
}

// Gives the same sums that draw_new_voucher_lines gathers while drawing, but needs no frame.
AmountTotals voucher_form_totals(const VoucherForm& form) {
    AmountTotals totals;
    for (const VoucherFormLine& line : form.lines) totals.add(line.debit_text, line.credit_text);
    return totals;
}

BalanceText voucher_balance_text(const AmountTotals& totals) {
    if (totals.debit == totals.credit) {
        // A blank form has equal totals of zero, so it shows no text instead of claiming to be
        // balanced.
        if (totals.debit > 0) return {BalanceText::Kind::Balanced, "Balanced"};
        return {};
    }
    // The sign follows debit minus credit: debit 1,000 against credit 400 formats 600, and the
    // reverse formats minus 600.
    return {BalanceText::Kind::Difference,
            fmt::format("Difference ₹ {}", format_inr(totals.debit - totals.credit))};
}

namespace {

// The draft of the form, or the message that stops the save.
Result<VoucherDraft> voucher_form_draft(const VoucherForm& form) {
    const std::optional<Date> date = parse_user_date(form.date_text);
    if (!date) return fail("enter the date as DD-MM-YYYY");
    VoucherDraft draft;
    draft.date = *date;
    draft.vtype = form.vtype;
    draft.narration = form.narration;
    draft.source = "MANUAL";
    for (const VoucherFormLine& line : form.lines) {
        // Debits are positive and credits negative, so a credit of 500 becomes -500, and a line
        // with debit 500 and credit 200 becomes a single 300.
        const Paise amount = typed_paise(line.debit_text) - typed_paise(line.credit_text);
        // This test comes before the account check so that untouched lines, such as the two a new
        // form starts with, are skipped and do not stop the save.
        if (amount == 0) continue;
        if (!line.account) return fail("choose an account on every line with an amount");
        VoucherLineDraft out;
        out.account_id = *line.account;
        out.amount = amount;
        draft.lines.push_back(std::move(out));
    }
    return draft;
}

// post_voucher inside a transaction of its own, so that a failure part-way
// leaves nothing of the voucher behind.
Result<int64_t> post_voucher_whole(Book& book, const VoucherDraft& draft) {
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    auto posted = post_voucher(book, draft);
    // Returning here drops the transaction uncommitted, so whatever post_voucher had already
    // written is undone.
    if (!posted) return posted;
    // The voucher id is handed back only once the commit has succeeded; a failed commit counts as
    // a failed post.
    if (auto committed = tx->commit(); !committed) return fail(std::move(committed).error());
    return posted;
}

}  // namespace

void save_voucher_form(App& app) {
    if (!app.book) return;
    auto draft = voucher_form_draft(app.voucher_form);
    if (!draft) {
        app.status_line = std::move(draft).error();
        return;
    }
    auto posted = post_voucher_whole(*app.book, *draft);
    if (!posted) {
        app.status_line = std::move(posted).error();
        return;
    }
    // Emptying the lines is what makes prepare_voucher_form refill the whole form on the next
    // frame.
    app.voucher_form.lines.clear();
    reload_financial_years(app);
    app.status_line = fmt::format("Voucher #{} saved", *posted);
}

// ---- 2. Drawing -------------------------------------------------------------

namespace {

// The values come from VOUCHER_TYPES, so what the control stores in form.vtype matches the default
// set by prepare_voucher_form and goes unchanged into the draft.
constexpr SegmentOption<std::string_view> TYPE_OPTIONS[] = {
    {VOUCHER_TYPES[0], "Journal"},
    {VOUCHER_TYPES[1], "Payment"},
    {VOUCHER_TYPES[2], "Receipt"},
    {VOUCHER_TYPES[3], "Contra"},
};

void row_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    label_text(text);
}

// A total under a column of amount boxes `width` points wide, its figures
// ending where the boxes' do.
void amount_total(const std::string& text, float width) {
    // For a width of 130 at one pixel per point and padding 8, the room is 121 pixels; a 60-pixel
    // text is then shifted by 61. A text wider than the room gets no shift and starts at the
    // cell's left edge.
    const float room = width * pixels_per_point() - ImGui::GetStyle().FramePadding.x - 1;
    const float shift = std::max(0.0f, room - ImGui::CalcTextSize(text.c_str()).x);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    label_text(text);
}

}  // namespace

void draw_new_voucher_header(VoucherForm& form) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8 * ppp, 6 * ppp));
    if (ImGui::BeginTable("vhvl", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("Date");
        ImGui::TableNextColumn();
        text_box("vdate", form.date_text, "DD-MM-YYYY", 130);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("Type");
        ImGui::TableNextColumn();
        segmented_filter_control("vtype", form.vtype, TYPE_OPTIONS);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        row_label("Narration");
        ImGui::TableNextColumn();
        text_box("vnarr", form.narration, "", 520);
        ImGui::EndTable();
    }
    // The style is pushed and popped outside the table test, so the stack stays balanced even when
    // BeginTable returns false.
    ImGui::PopStyleVar();
}

AmountTotals draw_new_voucher_lines(VoucherForm& form, const std::vector<ChartAccountRow>& chart,
                                    std::optional<size_t>& remove) {
    const float ppp = pixels_per_point();
    AmountTotals totals;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * ppp, 4 * ppp));
    if (ImGui::BeginTable("vl", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* heading : {"ACCOUNT", "DEBIT", "CREDIT", ""}) {
            ImGui::TableNextColumn();
            column_heading(heading);
        }
        for (size_t i = 0; i < form.lines.size(); ++i) {
            VoucherFormLine& line = form.lines[i];
            // The amount boxes and the Remove button use the same names in every row; the row
            // index on the ID stack keeps them apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const std::string combo = fmt::format("vacc{}", i);
            const std::optional<std::string> chosen = chosen_account_name(chart, line.account);
            ImGui::SetNextItemWidth(340 * ppp);
            // This limit applies to the next window begun, here the combo's popup, so it has to
            // stand before BeginCombo. It caps the list at 420 points high.
            ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 420 * ppp));
            const bool open = ImGui::BeginCombo(("##" + combo).c_str(),
                                                chosen ? chosen->c_str() : "Choose account");
            // Logged before the popup draws, while the combo itself is still ImGui's last item.
            log_item(combo);
            if (open) {
                draw_account_picker_items(chart, line.account);
                ImGui::EndCombo();
            }
            ImGui::TableNextColumn();
            amount_box("vdr", line.debit_text, 130);
            ImGui::TableNextColumn();
            amount_box("vcr", line.credit_text, 130);
            ImGui::TableNextColumn();
            // Only the index is noted: erasing here would invalidate the line reference and shift
            // the rows still to be drawn.
            if (small_press_button("Remove").clicked) remove = i;
            // Added after both boxes are drawn, so an edit made in this frame already counts in
            // the total row and the balance text.
            totals.add(line.debit_text, line.credit_text);
            ImGui::PopID();
        }
        ImGui::TableNextRow();
        {
            ScopedFont font(FontFamily::Semibold, 14);
            ImGui::TableNextColumn();
            label_text("Total");
            ImGui::TableNextColumn();
            amount_total(format_inr(totals.debit), 130);
            ImGui::TableNextColumn();
            amount_total(format_inr(totals.credit), 130);
        }
        ImGui::TableNextColumn();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    return totals;
}

void draw_new_voucher_form(App& app, const std::vector<ChartAccountRow>& chart,
                           std::optional<size_t>& remove, bool& save) {
    VoucherForm& form = app.voucher_form;
    const ThemePalette& palette = palette_for();
    PageCard card(18, true);
    draw_new_voucher_header(form);
    vertical_space(12);
    const AmountTotals totals = draw_new_voucher_lines(form, chart, remove);
    vertical_space(12);
    // The new line goes at the end, after the grid is drawn, so it appears next frame and leaves
    // an index in remove valid.
    if (press_button("Add line").clicked) form.lines.emplace_back();
    ImGui::SameLine();
    if (primary_button("Save voucher").clicked) save = true;
    const BalanceText balance = voucher_balance_text(totals);
    if (balance.kind != BalanceText::Kind::None) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, balance.kind == BalanceText::Kind::Balanced
                                                 ? palette.good
                                                 : palette.bad);
        label_text(balance.text);
        ImGui::PopStyleColor();
    }
}

void draw_new_voucher_frame(App& app) {
    if (!app.book) return;
    prepare_voucher_form(app.voucher_form);
    std::vector<ChartAccountRow> chart;
    // If the chart cannot be read, the page still draws, with an empty account list.
    if (auto read = list_chart_of_accounts(*app.book)) chart = std::move(*read);
    std::optional<size_t> remove;
    bool save = false;
    draw_new_voucher_form(app, chart, remove, save);
    // Removal precedes the save, so a removed line cannot be posted.
    if (remove && *remove < app.voucher_form.lines.size()) {
        app.voucher_form.lines.erase(app.voucher_form.lines.begin() +
                                     static_cast<std::ptrdiff_t>(*remove));
    }
    if (save) save_voucher_form(app);
}

}  // namespace qm
