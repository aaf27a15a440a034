/*
 * Checks that fills below a blank row are never silently dropped: either the import stores them or
 * it refuses the whole sheet. Each case adds rows below one good fill, imports the workbook into a
 * new book, and compares the stored trade ids or the error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brokers/angelone/angel_one_tradebook.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using test::AngelOneFill;
using test::TextRows;

// The fills differ only in their trade id, so the id alone must keep them from being taken for
// duplicates of one another.
AngelOneFill fill_with_id(std::string trade_id) {
    AngelOneFill fill;
    fill.trade_id = std::move(trade_id);
    return fill;
}

// The header block takes rows 1 to 3, a blank row 4 and the table header
// row 5: the first fill is sheet row 6.
TEST(SilentLosses, AngelOneFillsBelowABlankRowAreStoredOrTheSheetIsRefused) {
    const std::vector<std::string> note = {"NOTE: Brokerage includes GST"};
    const std::vector<std::string> no_scrip = {"", "", "", "", "30", "", "", "", "", ""};
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> after_first;  // rows after the fill of row 6
        std::vector<std::string> trade_ids;                 // stored, or empty when refused
        const char* error;
    };
    // For a refused sheet the first blank row counts as the end of the trades. In the summary case
    // the fills are on rows 6 and 8 and the blanks on 7 and 9, so the message gives row 7 as the
    // end and row 10 as the offending row.
    const Case cases[] = {
        {"a blank row, then more fills",
         {{}, fill_with_id("5002").cells(), fill_with_id("5003").cells()},
         {"5001", "5002", "5003"},
         ""},
        {"blank rows, a note and a row without a scrip between the fills",
         {{}, {}, note, fill_with_id("5002").cells(), no_scrip, {}, fill_with_id("5003").cells()},
         {"5001", "5002", "5003"},
         ""},
        {"a blank row and a note at the end", {{}, note}, {"5001"}, ""},
        {"a second table below the blank row",
         {{}, test::angel_one_trade_columns(), fill_with_id("5002").cells()},
         {},
         "row 8: the trades end at row 7 but the sheet goes on with a row that is not a trade; "
         "nothing was imported"},
        {"a summary line after the fills below the blank row",
         {{}, fill_with_id("5002").cells(), {}, {"Total turnover", "", "", "", "59007"}},
         {},
         "row 10: the trades end at row 7 but the sheet goes on with a row that is not a trade; "
         "nothing was imported"},
        {"a bad fill below the blank row is named by its own row",
         {{},
          [] {
              AngelOneFill bad = fill_with_id("5002");
              bad.buy_price = "n/a";
              return bad.cells();
          }()},
         {},
         "row 8: bad price"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextRows rows = test::angel_one_trade_rows({AngelOneFill{}});
        rows.insert(rows.end(), c.after_first.begin(), c.after_first.end());
        const std::string bytes =
            test::build_xlsx({test::angel_one_sheet("TradesAndCharges", rows)});

        // A new folder and book for each case, so the row counts start from zero.
        test::TempDataFolder folder;
        Book book = test::make_book();
        auto outcome = import_broker_file(book, "trades.xlsx", bytes);
        if (c.trade_ids.empty()) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), c.error);
            // The good fill on row 6 must not be stored either: a refused sheet leaves nothing
            // behind.
            EXPECT_EQ(test::count_rows(book, "tradebook"), 0);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->added, static_cast<int64_t>(c.trade_ids.size()));
        // Ordered by id, so the comparison also checks that fills are stored in sheet order.
        auto stored = book.db.query_all<std::string>("SELECT trade_id FROM tradebook ORDER BY id");
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(*stored, c.trade_ids);
    }
}

}  // namespace
}  // namespace qm
