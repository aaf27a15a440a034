/*
 * Builds small report tables through the row and figure helpers and checks the cells, links and
 * styles that come out. No book is opened for it.
 */
#include "reports/report_table.h"

#include <gtest/gtest.h>

#include "reports/report_builder.h"

namespace qm {
namespace {

TEST(ReportTableModel, RowsAndFiguresAreBuiltAsTheirConstructorsSay) {
    ReportTable table = new_report_table({"A", "B", "C"}, {false, true});
    push_blank_report_row(table);
    push_account_report_row(table, {"x", "1", "2"}, 42);
    push_total_report_row(table, {"Total", "", ""});
    ASSERT_EQ(table.rows.size(), 3u);
    // A spacer has one empty cell per caption, not per numeric flag.
    EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(table.rows[1].link, RowLink::account(42));
    EXPECT_EQ(table.rows[1].style, RowStyle::Normal);
    EXPECT_EQ(table.rows[2].style, RowStyle::Total);
    EXPECT_EQ(table.rows[2].link, RowLink::none());
    EXPECT_FALSE(table.column_widths.has_value());
    EXPECT_TRUE(table.collapsed_rows.empty());

    EXPECT_EQ(make_report_amount_figure("Zero", 0).value, "\u20B9 0.00");
    // Amounts come in paise, a hundred to the rupee: -5 prints as -0.05, with the minus after the
    // currency sign.
    EXPECT_EQ(make_report_amount_figure("Neg", -5).value, "\u20B9 -0.05");
    // Digits group the Indian way, the last three and then by twos, so 12345678 paise read
    // 1,23,456.78.
    EXPECT_EQ(make_report_amount_figure_owned("Big", 12345678).value, "\u20B9 1,23,456.78");
    EXPECT_FALSE(make_report_amount_figure("Zero", 0).signed_amount.has_value());

    // Empty captions are accepted and give a table with neither columns nor rows.
    ReportTable none = new_report_table({}, {});
    EXPECT_TRUE(none.columns.empty());
    EXPECT_TRUE(none.rows.empty());

    ReportTable error = report_error_table("disk I/O error");
    EXPECT_EQ(error.columns, (std::vector<std::string_view>{"Error"}));
    ASSERT_EQ(error.rows.size(), 1u);
    EXPECT_EQ(error.rows[0].cells, (std::vector<std::string>{"disk I/O error"}));
}

}  // namespace
}  // namespace qm
