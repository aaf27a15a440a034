/*
 * Works out a financial year's headline figures, ledger checks and warnings from the book and
 * draws them as cards. The first half only computes, so its results do not depend on any frame;
 * the drawing half takes those results as plain values. In between, dashboard_reads keeps the last
 * results in widget memory, so that most frames draw without a query. draw_dashboard_page ties
 * them together: it lays out the figure cards in rows of three, then the ledger and issues cards
 * side by side, and shifts the finished shapes by the stretch at the very end.
 */
#include "ui/pages/dashboard_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "anim/anim.h"
#include "db/accounts.h"
#include "platform/gui/widget_memory.h"
#include "reports/balances.h"
#include "ui/card.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// ---- Pure -------------------------------------------------------------------

namespace {

// The period's movement of the account with the code, negated (a credit, a
// gain, shows positive); 0 when the code or the account is not found.
Paise account_figure(Book& book, const std::vector<AccountBalance>& balances,
                     std::string_view code) {
    auto id = find_account_id_by_code(book, code);
    if (!id) return 0;
    for (const AccountBalance& balance : balances) {
        if (balance.id == *id) return -balance.balance;
    }
    return 0;
}

}  // namespace

// The order of the pushes is the order of the cards on the page. A trader's book gives five cards
// and any other book six, one fewer when the profit query fails. Net profit is taken with the sign
// the report gives it, while the account figures are negated by account_figure.
std::vector<DashboardFigure> dashboard_figures(Book& book, const FinancialYear& year) {
    std::vector<DashboardFigure> figures;
    if (auto pnl = profit_and_loss_between(book, year.start, year.end)) {
        figures.push_back({"Net profit / (loss)", pnl->net, true});
    }
    auto balances_result = account_balances_between(book, year.start, year.end);
    // A failed query leaves an empty list, so every account_figure below finds nothing and gives
    // 0.
    const std::vector<AccountBalance> balances =
        balances_result ? std::move(*balances_result) : std::vector<AccountBalance>{};
    // Both treatments read the GAIN_ST account and differ in its label; GAIN_LT gets a card only
    // when the book is not a trader's.
    if (book.trader) {
        figures.push_back(
            {"Delivery trading profit", account_figure(book, balances, "GAIN_ST"), true});
    } else {
        figures.push_back(
            {"Short term capital gain", account_figure(book, balances, "GAIN_ST"), true});
        figures.push_back(
            {"Long term capital gain", account_figure(book, balances, "GAIN_LT"), true});
    }
    figures.push_back({"Intraday P&L (gross)", account_figure(book, balances, "SPEC"), true});
    figures.push_back({"F&O P&L (gross)", account_figure(book, balances, "FNO_PNL"), true});
    Paise cost = 0;
    // Holdings are a position on the year's last day, not a movement over the year, so only the
    // end date is passed. The sum carries no gain or loss, hence the false for coloured.
    if (auto holdings = holdings_as_on(book, year.end)) {
        for (const HoldingRow& row : *holdings) cost += row.cost;
    }
    figures.push_back({"Holdings at cost", cost, false});
    return figures;
}

std::vector<IssueRow> dashboard_warnings(Book& book, const FinancialYear& year) {
    std::vector<IssueRow> warnings;
    if (auto issues = issues_between(book, year.start, year.end)) {
        for (IssueRow& row : *issues) {
            // The rows belong to this local result, so they can be moved out instead of copied.
            if (row.severity == "WARN") warnings.push_back(std::move(row));
        }
    }
    return warnings;
}

std::string ledger_check_line(const LedgerClosingCheck& check, bool& matched) {
    const Paise difference = check.broker_figure - check.books_figure;
    // The limit is inclusive and applies in both directions: a broker figure of 50000 against
    // 49900 in the books differs by 100 and matches, against 49899 it differs by 101 and does not.
    // The text below keeps the sign, so a positive difference means the broker's figure is the
    // higher one.
    matched = std::abs(difference) <= 100;
    if (matched) {
        return fmt::format("Matches broker ledger (\u20B9 {})", format_inr(check.broker_figure));
    }
    return fmt::format("Broker ledger \u20B9 {} \u2014 difference \u20B9 {}",
                       format_inr(check.broker_figure), format_inr(difference));
}

// The 28 is the two gaps of 14 points between three cards. An available width of 928 gives 300 a
// card; 500 would give about 157 and is raised to 180, so below 568 points a row is wider than the
// space it has.
float dashboard_card_width(float available) { return std::max((available - 28) / 3, 180.0f); }

Paise counted_amount(Paise amount, float progress) {
    // The finished amount is returned as it is, because a double cannot hold every large integer
    // exactly. Before that, 12345 at 0.5 gives 6172.5 and shows as 6173, and -12345 shows as
    // -6173. Negative progress counts as 0.
    if (progress >= 1) return amount;
    return static_cast<Paise>(std::llround(static_cast<double>(amount) * std::max(progress, 0.0f)));
}

// ---- Drawing ----------------------------------------------------------------

namespace {

ImU32 signed_colour(const ThemePalette& palette, Paise amount) {
    if (amount < 0) return palette.bad;
    if (amount > 0) return palette.good;
    return palette.text;
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    // The cast matters: toupper is undefined for a negative char, which a byte of a non-ASCII
    // character can be.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void draw_dashboard_card(const DashboardFigure& figure, float width, float entrance,
                         float count_up) {
    const ThemePalette& palette = palette_for();
    draw_card(
        figure.label, entrance,
        [&](float) {
            // The tighter line spacing holds the label and its figure together; it must be popped
            // before the content function returns, to keep the style stack balanced.
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                                ImVec2(ImGui::GetStyle().ItemSpacing.x, 2 * pixels_per_point()));
            styled_text(upper_ascii(figure.label), FontFamily::Semibold, 11, palette.muted);
            const std::string shown =
                fmt::format("\u20B9 {}", format_inr(counted_amount(figure.amount, count_up)));
            // The colour follows the final amount, not the one counted so far, so a loss has its
            // colour from the first frame, even while the text still shows zero.
            const ImU32 colour =
                figure.coloured ? signed_colour(palette, figure.amount) : palette.text;
            styled_text(shown, FontFamily::Semibold, 24, colour);
            ImGui::PopStyleVar();
        },
        0, 18, width, 14);
}

void draw_dashboard_cards(const std::vector<DashboardFigure>& figures, float width,
                          AnimContext& anim) {
    // Taken once, so all figures count up in step, while each card asks for its own entrance
    // progress in the loop.
    const float count_up = page_entry_progress(anim, 0.1f, 0.75f);
    for (size_t i = 0; i < figures.size(); ++i) {
        // Every card but the first of a row joins the line before it. With five figures, cards 0
        // to 2 form one row and 3 and 4 the next, and the gap below follows cards 2 and 4. The 14
        // points here must agree with the 28 in dashboard_card_width.
        if (i % 3 != 0) ImGui::SameLine(0, 14 * pixels_per_point());
        draw_dashboard_card(figures[i], width, staggered_block_progress(anim), count_up);
        if (i % 3 == 2 || i + 1 == figures.size()) vertical_gap(10);
    }
}

void draw_all_clear_mark(ImU32 colour, AnimContext& anim) {
    const float ppp = pixels_per_point();
    const float p = page_entry_progress(anim, 0.35f, 0.45f);
    const float q = 1 - p;
    // The mark pops in and overshoots: the scale is about 0 at p = 0, 1.375 at p = 0.5 and 1 at
    // the end. Rounding can leave it slightly below zero at the start, which is why the radius and
    // the text size below have a floor.
    const float scale = p < 1 ? 1 + q * std::sin(std::numbers::pi_v<float> * q) - q * q * q : 1.0f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Shapes added to the draw list take no room in the layout, so this reserves the mark's full
    // size. The overshoot may paint beyond it without pushing the text about.
    ImGui::Dummy(ImVec2(22 * ppp, 22 * ppp));
    const ImVec2 centre(at.x + 11 * ppp, at.y + 11 * ppp);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircleFilled(centre, 11 * ppp * std::max(scale, 0.0f), colour, 24);
    ImFont* font = family_font(FontFamily::Semibold, 14);
    const float size = 14 * ppp * std::max(scale, 0.01f);
    const ImVec2 mark = font->CalcTextSizeA(size, FLT_MAX, 0, "\u2713");
    list->AddText(font, size, ImVec2(centre.x - mark.x / 2, centre.y - mark.y / 2),
                  text_on_accent(dark_look_in_force()), "\u2713");
    ImGui::SameLine(0, 8 * ppp);
    const float text_height = family_font(FontFamily::Semibold, 15)->FontSize;
    // Centres the text line against the 22 point mark.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (22 * ppp - text_height) / 2));
    styled_text("All clear", FontFamily::Semibold, 15, colour);
}

void draw_ledger_closings_card(const std::vector<LedgerClosingCheck>& checks, float width,
                               float entrance) {
    const ThemePalette& palette = palette_for();
    draw_card(
        "dash_ledger", entrance,
        [&](float inner) {
            styled_text("Broker accounts", FontFamily::Semibold, 15, palette.text);
            vertical_gap(6);
            if (checks.empty()) {
                styled_text("No broker ledger for this year.", FontFamily::Proportional, 14,
                            palette.muted);
                return;
            }
            for (const LedgerClosingCheck& check : checks) {
                const std::string books = fmt::format("\u20B9 {}", format_inr(check.books_figure));
                const float left = ImGui::GetCursorScreenPos().x;
                styled_text(check.label, FontFamily::Semibold, 14, palette.text);
                float books_width = 0;
                {
                    // Measured in the same font and size the figure is drawn in below; a different
                    // one would put it off the right edge.
                    ScopedFont font(FontFamily::Semibold, 14);
                    books_width = ImGui::CalcTextSize(books.c_str()).x;
                }
                ImGui::SameLine();
                // Puts the books figure against the card's right edge: with left 100, inner 300
                // and a figure 80 wide it starts at 320. If the label already reaches further, the
                // figure follows the label instead of covering it.
                ImGui::SetCursorScreenPos(
                    ImVec2(std::max(ImGui::GetCursorScreenPos().x, left + inner - books_width),
                           ImGui::GetCursorScreenPos().y));
                styled_text(books, FontFamily::Semibold, 14, palette.text);
                bool matched = false;
                const std::string line = ledger_check_line(check, matched);
                styled_text(line, FontFamily::Proportional, 12.5f,
                            matched ? palette.good : palette.warn);
                vertical_gap(4);
            }
        },
        0, 18, width);
}

// True when the link to the Issues page was clicked.
bool draw_dashboard_issues_card(const std::vector<IssueRow>& warnings, float width,
                                AnimContext& anim, float stretch) {
    const ThemePalette& palette = palette_for();
    bool open_issues = false;
    draw_card(
        "dash_issues_card", 1.0f,
        [&](float inner) {
            if (warnings.empty()) {
                draw_all_clear_mark(palette.good, anim);
                styled_text("No issues from the last rebuild.", FontFamily::Proportional, 14,
                            palette.muted);
                return;
            }
            styled_text(fmt::format("{} issue(s) need attention", warnings.size()),
                        FontFamily::Semibold, 15, palette.warn);
            vertical_gap(4);
            // The list is a window of its own: its shapes are not on the page's
            // list, so it is placed where the stretch puts the rest.
            // As high as the wrapped messages (a long one takes several
            // lines), at most 220 points.
            float content = 0;
            {
                // The font and wrap width must be those of the drawing loop below, or the height
                // would not fit the text.
                ScopedFont font(FontFamily::Proportional, 12.5f);
                const float spacing = ImGui::GetStyle().ItemSpacing.y;
                for (const IssueRow& row : warnings) {
                    const std::string text = fmt::format("\u2022  {}", row.message);
                    content += ImGui::CalcTextSize(text.c_str(), nullptr, false, inner).y + spacing;
                }
            }
            content -= ImGui::GetStyle().ItemSpacing.y;  // none after the last
            const float height = std::min(220 * pixels_per_point(), content + 4);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + stretch);
            ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
            ImGui::BeginChild("dash_issues", ImVec2(inner, height), false);
            ImGui::PushTextWrapPos(0);
            for (const IssueRow& row : warnings) {
                ScopedFont font(FontFamily::Proportional, 12.5f);
                const std::string text = fmt::format("\u2022  {}", row.message);
                // The message goes in as an argument, so a percent sign in it is not read as a
                // format.
                ImGui::TextWrapped("%s", text.c_str());
                log_item(text);
            }
            ImGui::PopTextWrapPos();
            ImGui::EndChild();
            ImGui::PopStyleColor();
            // Takes the offset back, since what follows is on the page's own list and is moved by
            // the stretch at the end of the page; otherwise it would move twice.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - stretch);
            vertical_gap(6);
            open_issues = text_link("View all issues \u2192");
        },
        0, 18, width, -1, !warnings.empty());
    return open_issues;
}

// What the page shows of the book, with what it was read for: on a large
// book the queries take longer than a frame, and nothing they read changes
// unless the book is written.
struct DashboardReads {
    std::optional<ChangeMark> mark;  // none: read again next frame
    Date start, end;
    bool trader = false;
    std::vector<DashboardFigure> figures;
    std::vector<LedgerClosingCheck> checks;
    std::vector<IssueRow> warnings;
};

const DashboardReads& dashboard_reads(Book& book, const FinancialYear& year) {
    const ImGuiID id = ImGui::GetID("dashboard_reads");
    // Taken before the queries, so a write that lands while they run leaves an older mark behind
    // and the next frame reads again.
    const std::optional<ChangeMark> mark = book.db.change_mark();
    DashboardReads* held = widget_memory().find<DashboardReads>(id);
    // The test of mark itself is needed because two empty marks compare equal and would keep old
    // results. The trader flag counts too, as it decides which cards there are.
    if (held && mark && held->mark == mark && held->start == year.start && held->end == year.end &&
        held->trader == book.trader) {
        return *held;
    }
    DashboardReads reads;
    reads.mark = mark;
    reads.start = year.start;
    reads.end = year.end;
    reads.trader = book.trader;
    reads.figures = dashboard_figures(book, year);
    // A failed check leaves the list empty, and the card then shows its text for no broker ledger.
    if (auto checks = check_ledger_closings(book, year.start, year.end)) {
        reads.checks = std::move(*checks);
    }
    reads.warnings = dashboard_warnings(book, year);
    widget_memory().insert(id, std::move(reads));
    // Looked up again because the local was moved from and held may be null or point to the
    // replaced entry.
    return *widget_memory().find<DashboardReads>(id);
}

}  // namespace

void draw_dashboard_page(App& app, float stretch) {
    if (!app.book) return;
    Book& book = *app.book;
    const float ppp = pixels_per_point();
    const ThemePalette& palette = palette_for();
    const FinancialYear year = current_financial_year(app);
    const int start = static_cast<int>(year.start.year());
    AnimContext anim = ui_anim_context();

    const DashboardReads& reads = dashboard_reads(book, year);
    const std::vector<DashboardFigure>& figures = reads.figures;
    const std::vector<LedgerClosingCheck>& checks = reads.checks;
    const std::vector<IssueRow>& warnings = reads.warnings;

    // Set before anything is drawn, so that the shift at the end takes in the header as well.
    const ShapeMark mark = mark_shapes(ImGui::GetWindowDrawList());
    const PageTitle title = page_title(app, Page::Dashboard);
    draw_page_header_row(title.title, title.subtitle, palette, 0, [] {});
    styled_text(fmt::format("This year: {}", financial_year_label(start)), FontFamily::Semibold, 13,
                palette.muted);
    vertical_gap(4);

    const float available = ImGui::GetContentRegionAvail().x / ppp;
    draw_dashboard_cards(figures, dashboard_card_width(available), anim);

    vertical_gap(6);
    const float column = std::max((available - 14) / 2, 1.0f);
    // Asked for after the figure cards have taken theirs, so the ledger card comes in after them.
    const float ledger_entrance = staggered_block_progress(anim);
    const ImVec2 row_start = ImGui::GetCursorScreenPos();
    draw_ledger_closings_card(checks, column, ledger_entrance);
    // Has to be read straight after the card, since the next item drawn replaces the item
    // rectangle. The same holds for the issues card below.
    const float ledger_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(row_start.x + (column + 14) * ppp, row_start.y));
    const bool open_issues = draw_dashboard_issues_card(warnings, column, anim, stretch);
    const float issues_bottom = ImGui::GetItemRectMax().y;
    // Continues below the taller of the two cards. The empty item after it makes the toolkit count
    // the moved cursor in the window's content size.
    ImGui::SetCursorScreenPos(ImVec2(row_start.x, std::max(ledger_bottom, issues_bottom)));
    ImGui::Dummy(ImVec2(0, 0));

    // Comes after all drawing, since only shapes already on the list can be moved.
    if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch));
    if (open_issues) app.page = Page::Issues;
}

}  // namespace qm
