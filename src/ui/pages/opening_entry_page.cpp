/*
 * Lets the user set the date the books begin and type opening balances, which are stored together
 * as one manual voucher of type "Opening". Rows are built from the chart and that voucher once,
 * then kept in the App, where the grid edits them as text across frames. Saving nets the rows into
 * signed lines, adds a Capital Account line that brings the sum to zero, and replaces the old
 * voucher in one transaction. Changing the date moves the voucher along with it and then rebuilds
 * the books. Both actions run after drawing and report in the status line.
 */
#include "ui/pages/opening_entry_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "db/vouchers.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

// ---- 1. Rows ------------------------------------------------------------------

std::optional<int64_t> find_opening_voucher(Book& book) {
    auto id = book.db.query_one<std::tuple<int64_t>>(
        "SELECT id FROM vouchers WHERE source='MANUAL' AND vtype='Opening' ORDER BY id LIMIT 1");
    // The outer test catches a failed query and the inner one an empty result; both read as no
    // opening voucher. With several matches, the lowest id wins.
    if (!id || !*id) return std::nullopt;
    return std::get<0>(**id);
}

namespace {

// The accounts that never take a typed opening balance.
std::set<int64_t> excluded_opening_accounts(Book& book) {
    // CAPITAL has to be left out because opening_lines computes its amount; a typed row for it
    // would compete with the balancing line. A code that is not found is skipped, as is the broker
    // list if it cannot be read.
    std::set<int64_t> excluded;
    for (std::string_view code : {"CAPITAL", "DRAWINGS", "INV_EQ", "INV_MF"}) {
        if (auto id = find_account_id_by_code(book, code)) excluded.insert(*id);
    }
    if (auto brokers = list_broker_accounts(book)) {
        for (const BrokerAccountRow& row : *brokers) excluded.insert(row.account_id);
    }
    return excluded;
}

}  // namespace

std::vector<OpeningBalanceRow> build_opening_rows(Book& book) {
    std::map<int64_t, Paise> sums;
    if (const std::optional<int64_t> voucher = find_opening_voucher(book)) {
        // Unreadable lines leave the rows empty rather than stop the page.
        if (auto lines = book.db.query_all<std::tuple<int64_t, int64_t>>(
                "SELECT account_id, amount FROM voucher_lines WHERE voucher_id=?1", *voucher)) {
            // An account may have several lines in the voucher; they are added into one figure for
            // its row.
            for (const auto& [account, amount] : *lines) sums[account] += amount;
        }
    }
    const std::set<int64_t> excluded = excluded_opening_accounts(book);
    std::vector<OpeningBalanceRow> rows;
    auto chart = list_chart_of_accounts(book);
    if (!chart) return rows;
    for (const ChartAccountRow& account : *chart) {
        // Only accounts whose group nature is L or A get a row, so balances for others cannot be
        // typed here.
        if (account.group_nature != "L" && account.group_nature != "A") continue;
        if (excluded.contains(account.account_id)) continue;
        if (account.account_code.starts_with("FNO") || account.account_code == "SUSPENSE") continue;
        OpeningBalanceRow row;
        row.account_name = account.account_name;
        row.account_id = account.account_id;
        const auto sum = sums.find(account.account_id);
        // The sign rule mirrors opening_lines: a stored 5,000 fills the debit box, -5,000 fills
        // the credit box with 5,000, and zero leaves both empty. The stored capital line is summed
        // too, but its account is excluded, so it never shows as a row.
        const Paise net = sum == sums.end() ? 0 : sum->second;
        if (net > 0) row.debit_text = format_inr(net);
        if (net < 0) row.credit_text = format_inr(-net);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string opening_footer_text(const AmountTotals& totals) {
    // The difference is credit minus debit, the same sign as the capital line that a save would
    // post: debit 1,000 and credit 400 give -600 in both places.
    return fmt::format("Debit ₹ {}  ·  Credit ₹ {}  ·  difference {} goes to Capital Account",
                       format_inr(totals.debit), format_inr(totals.credit),
                       format_amount_dr_cr(totals.credit - totals.debit));
}

void refill_books_begin_text(App& app) {
    // Only an empty text is filled, so typing is left alone, but a box cleared by the user shows
    // the current start date again on the next frame.
    if (app.book && app.books_begin_text.empty()) {
        app.books_begin_text = format_date(app.book->books_from, "%d-%m-%Y");
    }
}

// ---- 2. Writes ----------------------------------------------------------------

namespace {

// The new start date and the opening voucher's move, together or not at all.
Status move_books_from(Book& book, Date date) {
    // Kept because the rollback covers the database only, not the Book object in memory.
    const Date before = book.books_from;
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    Status done = set_books_from(book, date);
    if (done) {
        // The opening voucher must carry the start date, as replace_opening_voucher gives it. A
        // book without such a voucher simply has no row to update.
        auto moved =
            book.db.execute("UPDATE vouchers SET date=?1 WHERE source='MANUAL' AND vtype='Opening'",
                            format_date(date, "%Y-%m-%d"));
        if (!moved) done = fail(std::move(moved).error());
    }
    // Commits only when both writes succeeded; otherwise the first error is kept and returned.
    if (done) done = tx->commit();
    // A rolled-back write leaves the stored date: the Book says the same.
    if (!done) book.books_from = before;
    return done;
}

// The typed rows as voucher lines, then the balancing Capital Account line.
std::vector<VoucherLineDraft> opening_lines(const std::vector<OpeningBalanceRow>& rows,
                                            int64_t capital) {
    std::vector<VoucherLineDraft> lines;
    Paise sum = 0;
    for (const OpeningBalanceRow& row : rows) {
        const Paise amount = typed_paise(row.debit_text) - typed_paise(row.credit_text);
        if (amount == 0) continue;
        VoucherLineDraft line;
        line.account_id = row.account_id;
        line.amount = amount;
        lines.push_back(std::move(line));
        sum += amount;
    }
    // With nothing typed there is no capital line either. The empty list tells
    // replace_opening_voucher to delete the old voucher without posting a new one.
    if (lines.empty()) return lines;
    VoucherLineDraft balancing;
    balancing.account_id = capital;
    // Rows of debit 1,000 and credit 400 give 1,000 and -400, a sum of 600; capital gets -600 and
    // the voucher adds up to zero.
    balancing.amount = -sum;
    balancing.memo = "opening capital";
    lines.push_back(std::move(balancing));
    return lines;
}

// Deletes the old opening voucher and posts the new one (when it has
// lines) in one transaction; the new voucher's id, or none when cleared.
Result<std::optional<int64_t>> replace_opening_voucher(Book& book, std::optional<int64_t> old,
                                                       std::vector<VoucherLineDraft> lines) {
    auto tx = book.db.begin();
    if (!tx) return fail(std::move(tx).error());
    // The deletion shares the transaction with the posting, so if the new voucher is refused the
    // old one is still there.
    if (old) {
        if (auto deleted = book.db.execute("DELETE FROM vouchers WHERE id=?1", *old); !deleted)
            return fail(std::move(deleted).error());
    }
    // Stays empty when there are no lines, which the caller reports as "cleared".
    std::optional<int64_t> posted_id;
    if (!lines.empty()) {
        VoucherDraft draft;
        draft.date = book.books_from;
        draft.vtype = "Opening";
        draft.narration = "Opening balances";
        draft.source = "MANUAL";
        draft.lines = std::move(lines);
        auto posted = post_voucher(book, draft);
        if (!posted) return fail(std::move(posted).error());
        posted_id = *posted;
    }
    if (auto committed = tx->commit(); !committed) return fail(std::move(committed).error());
    return posted_id;
}

}  // namespace

void change_books_from(App& app) {
    if (!app.book) return;
    const std::optional<Date> date = parse_user_date(app.books_begin_text);
    if (!date) {
        app.status_line = "Enter the date as DD-MM-YYYY";
        return;
    }
    if (auto moved = move_books_from(*app.book, *date); !moved) {
        app.status_line = std::move(moved).error();
        return;
    }
    // The date is already committed at this point, so it stands even if the rebuild fails.
    rebuild_open_book(app);
    // The rebuild's own line is replaced, but a failed rebuild keeps its text.
    const std::string shown = format_date(*date, "%d-%m-%Y");
    // The rebuild reports through the status line, so failure is recognised by its prefix. The
    // result then reads like "Books now begin from 01-04-2025; Rebuild failed: ...", keeping both
    // facts.
    if (app.status_line.starts_with("Rebuild failed: ")) {
        app.status_line = fmt::format("Books now begin from {}; {}", shown, app.status_line);
    } else {
        app.status_line = fmt::format("Books now begin from {}; books rebuilt", shown);
    }
}

void save_opening_balances(App& app) {
    if (!app.book) return;
    Book& book = *app.book;
    // Looked up before anything is written, since no balancing line can be made without this
    // account.
    auto capital = find_account_id_by_code(book, "CAPITAL");
    if (!capital) {
        app.status_line = "no Capital Account (code CAPITAL) in this book";
        return;
    }
    const std::vector<OpeningBalanceRow> rows =
        app.opening_rows ? *app.opening_rows : std::vector<OpeningBalanceRow>{};
    auto replaced =
        replace_opening_voucher(book, find_opening_voucher(book), opening_lines(rows, *capital));
    if (!replaced) {
        app.status_line = std::move(replaced).error();
    } else {
        // The inner optional holds the new voucher's id; none means that no row had an amount.
        app.status_line = *replaced ? "Opening balances saved" : "Opening balances cleared";
    }
    reload_financial_years(app);
}

// ---- 3. Drawing ---------------------------------------------------------------

void draw_books_begin_editor(App& app, bool& change) {
    ImGui::AlignTextToFramePadding();
    {
        ScopedFont font(FontFamily::Semibold, 14);
        label_text("Books begin from");
    }
    ImGui::SameLine();
    text_box("books_begin", app.books_begin_text, "DD-MM-YYYY", 120);
    ImGui::SameLine();
    // Only sets the flag; the typed date is read when the page calls change_books_from after
    // drawing.
    if (press_button("Change").clicked) change = true;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    {
        ScopedFont font(FontFamily::Proportional, 12);
        label_text("First day of the earliest financial year you import, e.g. 01-04-2025");
    }
    ImGui::PopStyleColor();
}

void draw_books_begin_card(App& app, bool& change) {
    PageCard card(18, true);
    draw_books_begin_editor(app, change);
}

AmountTotals draw_opening_balances_grid(std::vector<OpeningBalanceRow>& rows) {
    const float ppp = pixels_per_point();
    AmountTotals totals;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * ppp, 3 * ppp));
    if (ImGui::BeginTable("ob", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableNextRow();
        for (const char* heading : {"ACCOUNT", "DEBIT", "CREDIT"}) {
            ImGui::TableNextColumn();
            column_heading(heading);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            OpeningBalanceRow& row = rows[i];
            // All rows share the names "obdr" and "obcr", so the index is pushed to give each box
            // its own ID.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            label_text(row.account_name);
            ImGui::TableNextColumn();
            amount_box("obdr", row.debit_text, 140);
            ImGui::TableNextColumn();
            amount_box("obcr", row.credit_text, 140);
            // Summed after the boxes, so the footer reflects what was typed in this very frame.
            totals.add(row.debit_text, row.credit_text);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    return totals;
}

void draw_opening_balances_footer(const AmountTotals& totals, bool& save) {
    if (primary_button("Save opening balances").clicked) save = true;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    label_text(opening_footer_text(totals));
    ImGui::PopStyleColor();
}

// Needs an open book and filled opening_rows, both dereferenced unchecked; draw_opening_entry_page
// sees to them first.
void draw_opening_balances_entry(App& app, bool& save) {
    const float ppp = pixels_per_point();
    PageCard card(18, true);
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text(fmt::format("Balances as on {}", format_date(app.book->books_from, "%d %b %Y")));
    }
    vertical_space(8);
    // Leaves 90 points below the list for the spacing and footer, but never goes under 160. At one
    // pixel per point, 600 available gives 510, while 200 would give 110 and is raised to 160.
    const float height = std::max(160 * ppp, ImGui::GetContentRegionAvail().y - 90 * ppp);
    AmountTotals totals;
    if (ImGui::BeginChild("ob_scroll", ImVec2(0, height), false)) {
        totals = draw_opening_balances_grid(*app.opening_rows);
    }
    // EndChild is called whatever BeginChild returned, unlike EndTable, which belongs inside its
    // test.
    ImGui::EndChild();
    vertical_space(8);
    draw_opening_balances_footer(totals, save);
}

void draw_opening_entry_page(App& app) {
    if (!app.book) return;
    refill_books_begin_text(app);
    // Built only when absent; rebuilding each frame would overwrite what the user is typing.
    if (!app.opening_rows) app.opening_rows = build_opening_rows(*app.book);
    bool change = false;
    bool save = false;
    draw_books_begin_card(app, change);
    vertical_space(12);
    draw_opening_balances_entry(app, save);
    // The date change comes first, so that a save in the same frame would date the voucher by the
    // new start date.
    if (change) change_books_from(app);
    if (save) save_opening_balances(app);
}

}  // namespace qm
