// The message for a broker file that a spreadsheet saved again in a legacy
// code page.
#include <gtest/gtest.h>

#include <string>

#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/ledger_fixtures.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

TEST(SilentLosses, LedgerSavedAsWindows1252SaysSo) {
    test::TempDataFolder folder;
    Book book = test::make_book();
    // "₹" became "?" and the en dash 0x96 on the fourth line.
    const std::string bytes =
        std::string(test::ZERODHA_LEDGER_HEADER) +
        "\n"
        "Opening Balance,,,,,,1000.00\n"
        "Funds added ? UPI,2024-06-03,NSE-EQ,Bank Receipts,0.00,500.00,1500.00\n"
        "Charges \x96 June,2024-06-04,NSE-EQ,Journal Entry,10.00,0.00,1490.00\n";
    auto outcome = import_broker_file(book, "ledger-AB1234.csv", bytes);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "line 4: the file is not UTF-8 text (saved again by a spreadsheet?); import the file "
              "as the broker sent it");
}

}  // namespace
}  // namespace qm
