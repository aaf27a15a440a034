/*
 * Checks the report table first as plain calculations and then drawn in headless frames. The
 * widths are measured from the texts, fitted to the region and used for the rows that remain once
 * folded groups are left out, so the tests follow that order. A made-up text measure gives exact
 * widths that can be worked out by hand. The drawn tests feed clicks in and read the table's state
 * and the returned link back, and there the frame in which something is read matters.
 */
#include "ui/report_data_table.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// One point per byte, twice that in the semibold family.
float fake_measure(std::string_view text, FontFamily family, float) {
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(text.size()) * (family == FontFamily::Semibold ? 2.0f : 1.0f);
}

ReportRow row(std::vector<std::string> cells, RowStyle style = RowStyle::Normal,
              RowLink link = {}) {
    return ReportRow{link, std::move(cells), style};
}

TEST(ReportDataTable, MeasuresCaptionsAndCellsOnceWithTheGroupPrefix) {
    ReportTable table = new_report_table({"Account", "Amount"}, {false, true});
    // No rows: the captions alone, each rounded up plus 18.
    EXPECT_EQ(measure_column_widths(table, fake_measure), (std::vector<float>{14 + 18, 12 + 18}));

    table.rows = {
        row({"Equity shares and more", "nan", "ignored beyond the columns"}, RowStyle::Group),
        row({"A", "1,23,456.00"}), row({"Total", "9"}, RowStyle::Total)};
    // The group's first cell with "▾ " (4 bytes), bold: (4 + 22) x 2; the
    // NaN is passed over; the third cell is not measured.
    EXPECT_EQ(measure_column_widths(table, fake_measure), (std::vector<float>{52 + 18, 12 + 18}));

    // Counts the calls of the measure, since the widths alone cannot show whether they were
    // measured again.
    int calls = 0;
    auto counting = [&](std::string_view text, FontFamily family, float size) {
        ++calls;
        return fake_measure(text, family, size);
    };
    const auto first = cached_column_widths(table, counting);
    const int measured = calls;
    // The second call has to return the same widths without measuring a single text, which matters
    // because drawing asks for them frame after frame.
    EXPECT_EQ(cached_column_widths(table, counting), first);
    EXPECT_EQ(calls, measured);
}

// One text column, the widest and on a tie the later, takes the spare width; without a text column
// it is column 0. Other text columns are capped at 420. When the room is short, text columns give
// way but numeric ones keep their width, so amounts are not squeezed.
TEST(ReportDataTable, FitsTheColumnsToTheRegion) {
    struct Case {
        const char* what;
        std::vector<float> widths;
        std::vector<bool> numeric;
        float region;
        std::vector<float> fitted;
    };
    // The shrinking case in numbers: 500 - 3 x 8 - 4 leaves 472, and the numeric column keeps 100
    // of it. The text columns want 600 and get 372, a factor of 0.62. So 400 becomes 248, while
    // 200 would become 124 and is held at 140. The sum is then 488, wider than the room, which is
    // accepted. In the last case 180 is left for 100 and 300, and a flex column given the rest
    // would be negative, so it keeps its 300.
    const std::vector<Case> cases = {
        // avail = region - n x 8 - 4.
        {"all numeric: column 0 takes the spare width", {100, 80}, {true, true}, 600, {500, 80}},
        {"all numeric in a narrow window: nothing shrinks",
         {100, 80},
         {true, true},
         100,
         {100, 80}},
        {"two text columns of equal width: the later one flexes",
         {200, 200},
         {false, false},
         1000,
         {200, 780}},
        {"a missing flag counts as text", {90, 200}, {true}, 1000, {90, 890}},
        {"a 500-point column is capped at 420", {500, 600}, {false, false}, 2000, {420, 1560}},
        {"a narrow window shrinks wide text columns in proportion, not below 140",
         {400, 200, 100},
         {false, false, true},
         500,
         {248, 140, 100}},
        {"a flex column shrunk with the others stays as shrunk",
         {700, 100},
         {false, true},
         300,
         {180, 100}},
        {"the flex column never drops below its own width",
         {100, 300},
         {false, true},
         200,
         {100, 300}},
    };
    for (const Case& c : cases) {
        // The 8 is the gap counted once per column in the room worked out above.
        const auto fitted = fit_column_widths(c.widths, c.numeric, c.region, 8);
        ASSERT_EQ(fitted.size(), c.fitted.size()) << c.what;
        for (size_t i = 0; i < fitted.size(); ++i) {
            EXPECT_NEAR(fitted[i], c.fitted[i], 0.01) << c.what << ", column " << i;
        }
    }
}

TEST(ReportDataTable, AFoldedGroupHidesEverythingUpToTheNextGroup) {
    ReportTable table = new_report_table({"A"}, {false});
    // Row 1 and row 5 are the groups. The heading and the total between them do not end the first
    // group, so folding it hides rows 2 to 4.
    table.rows = {row({"before"}), row({"g1"}, RowStyle::Group), row({"h"}, RowStyle::Heading),
                  row({"n"}),      row({"t"}, RowStyle::Total),  row({"g2"}, RowStyle::Group),
                  row({"after"})};
    EXPECT_EQ(displayed_rows(table), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
    // Folded groups are named by their index in rows, not by their place on screen. The group's
    // own row stays, as it is needed to unfold it again.
    table.collapsed_rows = {1};
    EXPECT_EQ(displayed_rows(table), (std::vector<size_t>{0, 1, 5, 6}));
    // The last group has no successor and hides everything to the end of the table. Row 0 stands
    // before the first group, so no fold can hide it.
    table.collapsed_rows = {1, 5};
    EXPECT_EQ(displayed_rows(table), (std::vector<size_t>{0, 1, 5}));
}

TEST(ReportDataTable, NegativeAmountsTakeTheNegativeColourOnlyInNumericColumns) {
    const ThemePalette& p = palette_for(false);
    ReportTable table = new_report_table({"Text", "Amount"}, {false, true});
    table.rows = {row({"-12.00", "-12.00"}, RowStyle::Total), row({"-1", "-1"}, RowStyle::Heading),
                  row({"x", "-3"}, RowStyle::Warning), row({"x", "12.00"}, RowStyle::Total),
                  row({"g", "5"}, RowStyle::Group)};
    // The arguments are row, then column. The sign wins over the row's style: a negative amount is
    // bad in a total, a heading and a warning row alike, while the same text in column 0 keeps the
    // colour of its style.
    EXPECT_EQ(report_cell_look(table, 0, 1, p).colour, p.bad);
    EXPECT_EQ(report_cell_look(table, 0, 0, p).colour, p.text);
    EXPECT_EQ(report_cell_look(table, 1, 1, p).colour, p.bad);
    EXPECT_EQ(report_cell_look(table, 1, 0, p).colour, p.accent);
    EXPECT_EQ(report_cell_look(table, 2, 1, p).colour, p.bad);
    EXPECT_EQ(report_cell_look(table, 2, 0, p).colour, p.warn);
    // A positive amount falls back to the style's own colour; a total is set apart by its heavier
    // family.
    EXPECT_EQ(report_cell_look(table, 3, 1, p).colour, p.text);
    EXPECT_EQ(report_cell_look(table, 3, 1, p).family, FontFamily::Semibold);
    EXPECT_EQ(report_cell_look(table, 4, 0, p).size, 13.5f);
    // The colour has to come from the palette handed in, so the dark one must give another result.
    EXPECT_FALSE(report_cell_look(table, 3, 0, palette_for(true)).colour == p.text);
}

TEST(ReportDataTable, TheVoucherWindowsRegionGrowsThirtyThreeARowUpTo420) {
    // The height is 40 plus 33 a row: 4 rows give 172 and 11 give 403. Twelve would give 436 and
    // are the first to be held at 420; from there on the table has to scroll.
    EXPECT_EQ(voucher_table_height(4), 172);  // 3 lines and the Total row
    EXPECT_EQ(voucher_table_height(11), 403);
    EXPECT_EQ(voucher_table_height(12), 420);
    EXPECT_EQ(voucher_table_height(40), 420);
}

// A table drawn in a full-size window of the headless toolkit.
void draw_in_window(const ReportTable& table, RowLink& link) {
    // Position and size apply to the window begun next, so they are set before Begin.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 600));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    // The link is overwritten in each frame, so a test must read it after the very frame it is
    // interested in.
    link = draw_report_table(table);
    ImGui::End();
}

TEST(ReportDataTable, DrawsOnlyTheRowsInViewAtOneRowPitchWithAlignedCells) {
    test::HeadlessUi ui;
    ReportTable table = new_report_table({"Date", "Narration", "Amount"}, {false, false, true});
    for (int i = 0; i < 2000; ++i) {
        // The row number is part of the label and the amount, so a single row can be found by
        // either.
        table.rows.push_back(row({"r" + std::to_string(i), "text", std::to_string(i) + ".00"}));
    }
    RowLink link;
    for (int i = 0; i < 2; ++i) ui.frame([&] { draw_in_window(table, link); });
    auto first = ui.find("r0");
    auto second = ui.find("r1");
    ASSERT_TRUE(first && second);
    // ImGui adds its item spacing below each row, so the pitch is the row's 26 plus that spacing.
    EXPECT_NEAR(second->min_y - first->min_y, 26 + ImGui::GetStyle().ItemSpacing.y, 0.5);
    EXPECT_FALSE(ui.find("r100"));  // far below the view
    // Drawing has stored the measured widths in the table, although it was handed over as const.
    ASSERT_TRUE(table.column_widths);
    // The numeric caption and cells end at the same right edge.
    auto caption = ui.find("Amount");
    auto amount = ui.find("1.00");
    ASSERT_TRUE(caption && amount);
    EXPECT_NEAR(caption->max_x, amount->max_x, 1.0);
    EXPECT_LT(caption->max_y, first->min_y);
}

TEST(ReportDataTable, GroupCellsToggleTheGroupAndLinksAreReturnedOnlyFromTextFirstCells) {
    test::HeadlessUi ui;
    ReportTable table = new_report_table({"Name", "Amount"}, {false, true});
    table.rows = {row({"Equity", "500.00"}, RowStyle::Group),
                  row({"Cash", "10.00"}, RowStyle::Normal, RowLink::account(7)),
                  row({"Bank", "20.00"})};
    // The same kind of linked row, but with a numeric first column, for the check at the end that
    // its link is not followed.
    ReportTable numeric_first = new_report_table({"Id", "Name"}, {true, false});
    numeric_first.rows = {row({"42", "Linked"}, RowStyle::Normal, RowLink::voucher(42))};

    RowLink link;
    // The draw function goes through this pointer, so the table can be changed while the window
    // and the pointer state go on.
    const ReportTable* shown = &table;
    auto draw = [&] { draw_in_window(*shown, link); };
    ui.frame(draw);
    ui.frame(draw);
    // The group's amount is left-aligned, the plain row's right-aligned.
    auto group_amount = ui.find("500.00");
    auto plain_amount = ui.find("20.00");
    ASSERT_TRUE(group_amount && plain_amount);
    EXPECT_LT(group_amount->min_x + 20, plain_amount->min_x);
    EXPECT_LT(group_amount->max_x + 10, plain_amount->max_x);

    ASSERT_TRUE(ui.click("Cash", draw));
    EXPECT_EQ(link, RowLink::none());  // the link lives for its frame only
    // The press is made by hand here, because click has moved past the frame in which the link is
    // returned. One frame with the button down is enough to see it.
    ui.move_pointer(ui.find("Cash")->min_x + 2, ui.find("Cash")->min_y + 2);
    ui.press_pointer(true);
    ui.frame(draw);
    EXPECT_EQ(link, RowLink::account(7));
    // The button has to be let go first, or the next click would not count as a new press.
    ui.press_pointer(false);
    ui.frame(draw);

    // The group's amount is clicked rather than its name, which shows that the fold does not
    // depend on the first cell.
    ASSERT_TRUE(ui.click("500.00", draw));
    EXPECT_EQ(table.collapsed_rows, (std::set<size_t>{0}));
    ui.frame(draw);
    EXPECT_TRUE(ui.find("\u25B8 Equity"));
    // No other group follows, so both plain rows are gone. The arrow before the name has changed
    // as well, so the label to look for is a different one.
    EXPECT_FALSE(ui.find("Cash"));
    ASSERT_TRUE(ui.click("\u25B8 Equity", draw));
    EXPECT_TRUE(table.collapsed_rows.empty());

    shown = &numeric_first;
    ui.frame(draw);
    ui.frame(draw);
    auto id = ui.find("42");
    ASSERT_TRUE(id);
    ui.move_pointer(id->min_x + 2, id->min_y + 2);
    // The row carries a link to voucher 42 and the pointer lies on its first cell, yet the press
    // must return none because that column is numeric.
    ui.press_pointer(true);
    ui.frame(draw);
    EXPECT_EQ(link, RowLink::none());
    ui.press_pointer(false);
}

}  // namespace
}  // namespace qm
