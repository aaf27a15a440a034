// Opening holdings as the books store keeps them: a typed holding checked
// field by field and inserted, its duplicates, a CSV file read all or
// nothing, and what the rebuild makes of a holding bought before 2018.
#include "db/opening_lots.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "reports/investment_views.h"
#include "support/must.h"

namespace qm {
namespace {

using test::NoteBook;
using Lines = std::vector<std::string>;

// The last character is a check digit, so changing it to 2 gives a well-formed ISIN that must
// still be refused.
constexpr const char* INFY = "INE009A01021";

// Each field is text in the form a user types. Cost is for the whole holding while the fair value
// is per unit, so the two compare as 7,000.00 against 10 x 1,140.00 = 11,400.00. Tests that need a
// variant copy this entry and change one field.
OpeningLotEntry infy_entry() {
    return {INFY, "INFY", "10", "15-06-2016", "7,000.00", "1,140.00", "AB1234"};
}

// must unwraps the query's result and value() the optional row; COUNT(*) yields a row even for an
// empty table, so the optional is filled.
int64_t stored_count(Book& book) {
    return test::must(book.db.query_one<int64_t>("SELECT COUNT(*) FROM opening_lots"), "count")
        .value();
}

// The book of NoteBook begins on 1 April 2023 and has the broker account
// ZERODHA AB1234.
TEST(OpeningHoldings, AHoldingFrom2016SoldLaterIsLongTermWithGrandfatheredCost) {
    NoteBook with_holding;
    // The rebuild derives the lots from the stored holdings, so the insert has to come before
    // rebuild(); otherwise the sale would find no lot.
    test::must(insert_opening_lot(with_holding.book(), infy_entry()), "insert");
    with_holding.add_note("S1", make_date(2024, 6, 3), {{"INFY", INFY, 'S', 10, 1'500'000}});
    with_holding.rebuild();

    // The opening lot holds the typed cost, the fair value as a decimal.
    EXPECT_EQ(test::query_rows(with_holding.book().db,
                               "SELECT isin, symbol, qty, acq_date, cost, fmv_2018, source, broker "
                               "FROM lots"),
              (Lines{"INE009A01021 | INFY | 10 | 2016-06-15 | 700000 | 1140.00 | OPENING | "
                     "ZERODHA AB1234"}));
    const auto rows = test::must(
        capital_gain_rows(with_holding.book(), make_date(2024, 4, 1), make_date(2025, 3, 31)),
        "capital gains");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].term, "LT");
    // The row keeps the cost as typed; the step-up appears only in the figures that
    // capital_gain_figures derives from it.
    EXPECT_EQ(rows[0].cost, 700'000);
    // Cost for tax is the fair value on 31 January 2018: 10 x 1,140.00.
    const CapitalGainFigures figures = capital_gain_figures(rows[0]);
    EXPECT_TRUE(figures.stepped_up);
    EXPECT_EQ(figures.cost_for_tax, 1'140'000);
    // Sale value of 1,500,000 paise less 1,140,000 is 360,000; the typed cost would have left
    // 800,000.
    EXPECT_EQ(figures.taxable_gain, 360'000);
    // Each message is searched instead of asking for an empty list, so unrelated issues do not
    // fail the test.
    for (const std::string& issue : with_holding.issues()) {
        EXPECT_EQ(issue.find("Suspense"), std::string::npos) << issue;
    }

    // Without the holding the same sale finds nothing to sell.
    NoteBook without;
    without.add_note("S1", make_date(2024, 6, 3), {{"INFY", INFY, 'S', 10, 1'500'000}});
    without.rebuild();
    bool warned = false;
    for (const std::string& issue : without.issues()) {
        warned = warned || issue.find("no holdings were on record") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

// The checker gets the opening date and the client codes directly, so no book is needed here. Each
// case changes one field of an entry that passes as it stands.
TEST(OpeningHoldings, EachRefusalNamesItsField) {
    const Date books_from = make_date(2023, 4, 1);
    const std::vector<std::string> clients = {"AB1234"};
    struct Case {
        const char* what;
        OpeningLotEntry entry;
        const char* message;
    };
    // Every call starts from a fresh entry, so no change leaks into the next case. The parameter
    // is auto because each lambda has a type of its own.
    auto with = [](auto change) {
        OpeningLotEntry entry = infy_entry();
        change(entry);
        return entry;
    };
    // Order of checks matters for one case: the entry dated 02-04-2023 still carries a fair value,
    // which is also refused from 01-02-2018 on, so the books-begin message has to come first. Both
    // date cases sit on the first refused day.
    const Case cases[] = {
        {"check digit", with([](auto& e) { e.isin = "INE009A01022"; }),
         "ISIN INE009A01022 has a wrong check digit"},
        {"isin shape", with([](auto& e) { e.isin = "INE009A0102"; }),
         "ISIN must be 12 letters and digits, like INE009A01021"},
        {"no symbol", with([](auto& e) { e.symbol = "  "; }), "Symbol is missing"},
        {"symbol comma", with([](auto& e) { e.symbol = "A,B"; }),
         "Symbol must begin with a letter or digit and hold no comma"},
        {"zero quantity", with([](auto& e) { e.qty = "0"; }),
         "Quantity must be a whole number above 0"},
        {"part quantity", with([](auto& e) { e.qty = "1.5"; }),
         "Quantity must be a whole number above 0"},
        {"date form", with([](auto& e) { e.acquired = "2016-06-15"; }),
         "Acquired must be a date as DD-MM-YYYY"},
        {"after the books begin", with([](auto& e) { e.acquired = "02-04-2023"; }),
         "Acquired 02-04-2023 is after the books begin (01-04-2023)"},
        {"zero cost", with([](auto& e) { e.cost = "0.00"; }),
         "Cost must be an amount in rupees above 0"},
        {"negative fmv", with([](auto& e) { e.fmv_2018 = "-5"; }),
         "FMV 31-01-2018 must be a price per unit above 0"},
        {"fmv too late", with([](auto& e) { e.acquired = "01-02-2018"; }),
         "FMV 31-01-2018 is only for holdings acquired before 01-02-2018"},
        {"unknown broker", with([](auto& e) { e.client_code = "ZZ9"; }),
         "Broker ZZ9 is not a broker account of this book"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_opening_lot_entry(c.entry, books_from, clients);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.message);
    }

    // Typed loosely, read exactly; bought on the day the books begin is
    // still an opening holding, and the fair value is optional.
    const OpeningLotEntry loose{" ine009a01021 ", " infy", "1,000", "1-4-2023", "₹ 7,000", "", ""};
    // Outer spaces go, the ISIN is upper-cased, and "₹ 7,000" becomes 700,000 paise. The id is 0
    // because nothing has been stored.
    EXPECT_EQ(test::must(check_opening_lot_entry(loose, books_from, clients), "loose"),
              (OpeningLot{0, INFY, "INFY", 1000, "2023-04-01", 700'000, "", ""}));
}

TEST(OpeningHoldings, AnEqualHoldingIsAlreadyListedAndDeleteRemovesIt) {
    NoteBook notes;
    Book& book = notes.book();
    const int64_t id = test::must(insert_opening_lot(book, infy_entry()), "first");

    EXPECT_EQ(insert_opening_lot(book, infy_entry()).error(), OPENING_LOT_LISTED);
    // Without a broker it is the same holding: opening the book would drop it.
    OpeningLotEntry no_broker = infy_entry();
    // The broker takes no part in deciding whether two holdings are equal, so clearing it does not
    // make a new one.
    no_broker.client_code.clear();
    EXPECT_EQ(insert_opening_lot(book, no_broker).error(), OPENING_LOT_LISTED);
    // Another date is another holding.
    OpeningLotEntry later = infy_entry();
    later.acquired = "16-06-2016";
    test::must(insert_opening_lot(book, later), "later");

    ASSERT_EQ(stored_count(book), 2);
    const auto lots = test::must(list_opening_lots(book), "list");
    EXPECT_EQ(lots.front().id, id);
    const std::vector<BrokerAccountRow> accounts =
        test::must(list_broker_accounts(book), "accounts");
    // The cells turn stored values back into the typed form: 700,000 paise reads 7,000.00 and the
    // ISO date reads DD-MM-YYYY. The broker is the exception: with the accounts passed in, the
    // code AB1234 shows as a label.
    EXPECT_EQ(opening_lot_cells(lots.front(), accounts),
              (std::array<std::string, 7>{INFY, "INFY", "10", "15-06-2016", "7,000.00", "1,140.00",
                                          "Zerodha · AB1234"}));

    ASSERT_TRUE(delete_opening_lot(book, id));
    EXPECT_EQ(stored_count(book), 1);
    // The holding of 16 June must be the survivor: the two share their ISIN, so only the id tells
    // them apart for deletion.
    EXPECT_EQ(test::must(list_opening_lots(book), "after").front().acq_date, "2016-06-16");
}

TEST(OpeningHoldings, ACsvWithABadLineAddsNothingAndNamesTheLine) {
    NoteBook notes;
    Book& book = notes.book();
    const std::string header = "ISIN,SYMBOL,QTY,ACQUIRED,COST,FMV 31-01-2018,BROKER\n";
    // Rows acquired after January 2018 leave the fair value empty, since giving one would be
    // refused. The broker comes as a label, as a bare code and empty, and the quotes keep the
    // comma of 9,500.00 inside one field.
    const std::string good = header +
                             "INE009A01021,INFY,10,15-06-2016,7000.00,1140.00,Zerodha · AB1234\n"
                             "INE002A01018,RELIANCE,5,10-01-2020,\"9,500.00\",,AB1234\n"
                             "\n"
                             "INE467B01029,TCS,2,01-03-2022,6400,,\n";
    // Line 5 (after a blank line 4) is bought after the books begin.
    const std::string bad = header +
                            "INE009A01021,INFY,10,15-06-2016,7000.00,1140.00,\n"
                            "INE002A01018,RELIANCE,5,10-01-2020,9500,,\n"
                            "\n"
                            "INE467B01029,TCS,2,01-05-2023,6400,,\n";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The first case has two acceptable rows ahead of the bad one, so an import that stored rows
    // as it read them would leave 2 behind. The line without a header has 7 fields, so the field
    // count cannot be what refuses it.
    const Case refused[] = {
        {"bad fifth line", bad,
         "line 5: Acquired 01-05-2023 is after the books begin (01-04-2023)"},
        {"no header", "INE009A01021,INFY,10,15-06-2016,7000.00,,\n",
         "line 1: the first line must be the header "
         "ISIN,SYMBOL,QTY,ACQUIRED,COST,FMV 31-01-2018,BROKER"},
        {"short line", header + "INE009A01021,INFY,10\n", "line 2: 7 fields expected, found 3"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        auto imported = import_opening_lots_csv(book, c.bytes);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(), c.message);
        EXPECT_EQ(stored_count(book), 0);
    }

    const OpeningLotsImport first = test::must(import_opening_lots_csv(book, good), "good");
    EXPECT_EQ(first.added, 3u);
    EXPECT_EQ(first.already_listed, 0u);
    EXPECT_EQ(test::query_rows(book.db,
                               "SELECT symbol, cost, fmv_2018, client_code FROM opening_lots "
                               "ORDER BY id"),
              (Lines{"INFY | 700000 | 1140.00 | AB1234", "RELIANCE | 950000 |  | AB1234",
                     "TCS | 640000 |  | "}));
    // The same file again, with a repeated line, adds nothing.
    const OpeningLotsImport again = test::must(
        import_opening_lots_csv(book, good + "INE467B01029,TCS,2,01-03-2022,6400,,\n"), "again");
    // The file's three rows and the repeated line make 4. Duplicates are counted and passed over,
    // where a single insert would return an error.
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.already_listed, 4u);
    EXPECT_EQ(stored_count(book), 3);
}

}  // namespace
}  // namespace qm
