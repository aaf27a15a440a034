/*
 * Checks the controls that stand above a report: the figure cards, the day book's search, the
 * ledger's account chooser and the holdings switch. The controls write straight into variables of
 * the caller and, where the report depends on the choice, empty the caller's cache so that it is
 * built again. The tests therefore put a cache in, draw frames with input, and look at whether it
 * is still there. Dropping it too seldom would show an old report, dropping it too often would
 * rebuild for nothing.
 */
#include "ui/report_toolbars.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// What the cache holds does not matter here; the tests only ask whether there is one.
ReportCache some_cache() { return ReportCache{"k", new_report_table({"A"}, {false})}; }

void in_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The width of 1000 is the right edge that the switch and the figure cards are measured
    // against below.
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}

TEST(ReportToolbars, AFigureIsColouredByTheSignOfItsAmountOnly) {
    const ThemePalette& p = palette_for(false);
    struct Case {
        ReportFigure figure;
        ImU32 colour;
    };
    // The last case has the text "-1.50" but no amount, and stays in the plain text colour. So the
    // sign is read from the number and not from the minus in the text. Zero is neither good nor
    // bad.
    const std::vector<Case> cases = {
        {{"Net", "1.50", 150}, p.good},
        {{"Net", "-1.50", -150}, p.bad},
        {{"Net", "0.00", 0}, p.text},
        {{"Net", "-1.50", std::nullopt}, p.text},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report_figure_colour(c.figure, p), c.colour) << c.figure.value;
}

TEST(ReportToolbars, EveryChangeOfTheSearchTextDropsTheCache) {
    test::HeadlessUi ui;
    std::string search;
    std::optional<ReportCache> cache = some_cache();
    auto draw = [&] { in_window([&] { draw_day_book_search(search, cache); }); };
    ui.frame(draw);
    ASSERT_TRUE(ui.find("Search"));
    // The field must have the focus before typed characters reach it.
    ASSERT_TRUE(ui.click("##day_book_search", draw));
    EXPECT_TRUE(cache);  // focusing is no change
    for (const char* typed : {"S", "a"}) {
        // The keystroke before has emptied the cache, so it is filled again to show that this one
        // drops it too. The queued character is taken in by the next frame.
        cache = some_cache();
        ImGui::GetIO().AddInputCharactersUTF8(typed);
        ui.frame(draw);
        EXPECT_FALSE(cache) << typed;
    }
    EXPECT_EQ(search, "Sa");
    cache = some_cache();
    ui.frame(draw);
    EXPECT_TRUE(cache);  // a frame without typing keeps it
}

std::vector<ChartAccountRow> chart() {
    return {{11, "Cash", "Current Assets", "A", ""},
            {12, "HDFC Bank", "Current Assets", "A", ""},
            {30, "Brokerage", "Trading Expenses", "E", ""}};
}

TEST(ReportToolbars, TheLedgerChooserDropsTheCacheOnlyForAnotherAccount) {
    EXPECT_EQ(chosen_account_name(chart(), 12), "HDFC Bank");
    EXPECT_EQ(chosen_account_name(chart(), 99), std::nullopt);  // no longer in the book
    EXPECT_EQ(chosen_account_name(chart(), std::nullopt), std::nullopt);

    test::HeadlessUi ui;
    std::vector<ChartAccountRow> accounts = chart();
    // The chosen id is not in the chart, as after an account was removed. The chooser then shows
    // its prompt but leaves the id alone.
    std::optional<int64_t> chosen = 99;
    std::optional<ReportCache> cache = some_cache();
    auto draw = [&] {
        in_window([&] {
            // The name is looked up in each frame, so the button's caption follows a new choice
            // without further work.
            draw_ledger_account_chooser(chosen_account_name(accounts, chosen), accounts, chosen,
                                        cache);
        });
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.find("Account"));
    ASSERT_TRUE(ui.find("Choose an account"));
    EXPECT_EQ(chosen, 99);  // the stale choice stays

    ASSERT_TRUE(ui.click("Choose an account", draw));
    ui.frame(draw);                            // the list is placed once it was measured
    ASSERT_TRUE(ui.find("Trading Expenses"));  // the group captions
    // Entries in the list are indented by three spaces. That also tells the entry from the button,
    // which shows the bare name once it is chosen.
    ASSERT_TRUE(ui.click("   Brokerage", draw));
    EXPECT_EQ(chosen, 30);
    EXPECT_FALSE(cache);

    cache = some_cache();
    ui.frame(draw);
    // The button is now found by the chosen name. Picking the entry that is already chosen has to
    // leave both the id and the cache as they are.
    ASSERT_TRUE(ui.click("Brokerage", draw));
    ui.frame(draw);
    ASSERT_TRUE(ui.click("   Brokerage", draw));
    EXPECT_EQ(chosen, 30);
    EXPECT_TRUE(cache);  // the same account again
}

TEST(ReportToolbars, TheHoldingsRowAlwaysShowsTheDetailsSwitchAtItsRightEnd) {
    test::HeadlessUi ui;
    // The table has no note and no rows, so the switch cannot depend on there being something to
    // show beside it.
    ReportTable table = new_report_table({"Symbol"}, {false});
    bool details = false;
    auto draw = [&] { in_window([&] { draw_holdings_note_row(table, details); }); };
    ui.frame(draw);
    ui.frame(draw);
    auto toggle = ui.find("Details (lots by broker)");
    ASSERT_TRUE(toggle);
    // Past 700 of 1000 means the right end of the row, and it must not stick out of the window.
    EXPECT_GT(toggle->min_x, 700);
    EXPECT_LE(toggle->max_x, 1000);
    ASSERT_TRUE(ui.click("Details (lots by broker)", draw));
    EXPECT_TRUE(details);
}

TEST(ReportToolbars, FigureCardsWrapWhenTheRowIsFull) {
    test::HeadlessUi ui;
    ReportTable table = new_report_table({"A"}, {false});
    // Twelve cards with growing amounts are more than one row of 1000 points can take.
    for (int i = 0; i < 12; ++i) {
        table.figures.push_back(
            make_report_amount_figure_owned("Figure " + std::to_string(i), -1000000 * i));
    }
    auto draw = [&] { in_window([&] { draw_report_figures(table, palette_for()); }); };
    ui.frame(draw);
    auto first = ui.find("Figure 0");
    auto last = ui.find("Figure 11");
    ASSERT_TRUE(first && last);
    // The last card starts below the end of the first, so at least one wrap took place, and the
    // loop then makes sure that no item runs past the right edge.
    EXPECT_GT(last->min_y, first->max_y);  // on a later line
    for (const LoggedItem& item : ui.items()) EXPECT_LE(item.max_x, 1000) << item.label;
}

}  // namespace
}  // namespace qm
