#include "ui/voucher_window.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(VoucherWindow, AStoredDateIsShownAsADayOrAsStored) {
    const std::pair<std::string, std::string> cases[] = {{"2024-04-05", "05 Apr 2024"},
                                                         {"2024/04/05", "2024/04/05"},
                                                         {"2024-02-30", "2024-02-30"},
                                                         {"", ""}};
    for (const auto& [stored, shown] : cases) EXPECT_EQ(voucher_date_text(stored), shown) << stored;
}

TEST(VoucherWindow, LinesBecomeDebitsOfAPaisaOrMoreAndCreditsWithATotalRow) {
    const ReportTable table = voucher_lines_table({{"Bank Account", 150000, "", "deposit"},
                                                   {"Zero", 0, "CASH", ""},
                                                   {"Cash", -150000, "", ""}});
    EXPECT_EQ(table.columns,
              (std::vector<std::string_view>{"Account", "Debit", "Credit", "Segment", "Memo"}));
    EXPECT_EQ(table.numeric, (std::vector<bool>{false, true, true, false, false}));
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.rows[0].cells,
              (std::vector<std::string>{"Bank Account", "1,500.00", "", "", "deposit"}));
    EXPECT_EQ(table.rows[1].cells, (std::vector<std::string>{"Zero", "", "", "CASH", ""}));
    EXPECT_EQ(table.rows[2].cells, (std::vector<std::string>{"Cash", "", "1,500.00", "", ""}));
    EXPECT_EQ(table.rows[3].style, RowStyle::Total);
    EXPECT_EQ(table.rows[3].cells,
              (std::vector<std::string>{"Total", "1,500.00", "1,500.00", "", ""}));

    // Unreadable lines come as none: the total row alone, of nothing.
    const ReportTable none = voucher_lines_table({});
    ASSERT_EQ(none.rows.size(), 1u);
    EXPECT_EQ(none.rows[0].cells, (std::vector<std::string>{"Total", "0.00", "0.00", "", ""}));
}

TEST(VoucherWindow, TheLinesAreaGrowsThirtyThreePointsARowUpTo420) {
    EXPECT_EQ(voucher_lines_area_height(11), 403);  // ten lines and the total
    EXPECT_EQ(voucher_lines_area_height(13), 420);  // twelve lines
    EXPECT_EQ(voucher_lines_area_height(1), 73);
}

}  // namespace
}  // namespace qm
