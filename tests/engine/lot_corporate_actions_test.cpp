/*
 * Rebuilds books that hold opening lots, corporate actions and notes, and checks the lots,
 * lot_sales rows and issues that result. A split, consolidation or merger closes each old lot with
 * a lot_sales row of zero gain and opens a replacement with the same cost and purchase date,
 * unless no whole share is left; a bonus closes nothing and adds a lot of zero cost. Later sales
 * draw on the replacements. All input has to be added before rebuild. Lot ids in the expected rows
 * follow creation, with the opening lots first in order of purchase date.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/corporate_lots.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

namespace qm {
namespace {

using test::NoteBook;
using Lines = std::vector<std::string>;

constexpr const char* OLD_ISIN = "INE000A01010";
constexpr const char* NEW_ISIN = "INE000A01028";

// "isin | symbol | acq_date | qty | cost | stt | fmv_2018 | source | held_from"
Lines all_lots(NoteBook& book) {
    return test::query_rows(book.book().db,
                            "SELECT isin, symbol, acq_date, qty, cost, stt, fmv_2018, source, "
                            "IFNULL(held_from,'') FROM lots ORDER BY id");
}

// Lots replaced by a corporate action show up here beside real sales, with the action as term and
// with gross, gain and sale_rate 0, so the cost in such a row is not a loss.
Lines closing_rows(NoteBook& book) {
    return test::query_rows(book.book().db,
                            "SELECT lot_id, sale_date, qty, gross, cost, cost_stt, term, gain, "
                            "sale_rate FROM lot_sales ORDER BY id");
}

TEST(LotCorporateActions, SplitReplacesEachLotAndALaterSaleUnderANewIsinFindsThem) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "XCO", 10, "2018-01-15", 100000, "250.5");
    book.add_opening_lot(OLD_ISIN, "XCO", 3, "2022-03-01", 45000);
    book.add_corporate_action("XCO", "2024-06-10", std::nullopt, "SPLIT", "5", "1");
    // The action gives only the symbol, so this sale is what brings in the new ISIN under which
    // the replacements are filed. The consolidation test has no such note, and its lot keeps the
    // old ISIN.
    book.add_note("S1", make_date(2024, 7, 1), {{"XCO", NEW_ISIN, 'S', 55, 110000}});
    book.rebuild();

    // 5 for 1 turns 10 into 50 and 3 into 15. Each lot keeps its whole cost, while the 2018 value
    // is per share and is divided: 250.5 / 5 = 50.1.
    EXPECT_EQ(all_lots(book),
              (Lines{
                  "INE000A01010 | XCO | 2018-01-15 | 10 | 100000 | 0 | 250.5 | OPENING | ",
                  "INE000A01010 | XCO | 2022-03-01 | 3 | 45000 | 0 |  | OPENING | ",
                  "INE000A01028 | XCO | 2018-01-15 | 50 | 100000 | 0 | 50.1 | SPLIT | 2024-06-10",
                  "INE000A01028 | XCO | 2022-03-01 | 15 | 45000 | 0 |  | SPLIT | 2024-06-10",
              }));
    // 55 shares for 110000 are 2000 paise each. The first 50 bring 100000 against a cost of
    // 100000; the other 5 bring 10000 against 45000 * 5 / 15 = 15000, a loss of 5000. Both are LT
    // because the term counts from the purchase date kept on the lot, not from the split three
    // weeks before.
    EXPECT_EQ(closing_rows(book), (Lines{
                                      "1 | 2024-06-10 | 10 | 0 | 100000 | 0 | SPLIT | 0 | 0",
                                      "2 | 2024-06-10 | 3 | 0 | 45000 | 0 | SPLIT | 0 | 0",
                                      "3 | 2024-07-01 | 50 | 100000 | 100000 | 0 | LT | 0 | 20.00",
                                      "4 | 2024-07-01 | 5 | 10000 | 15000 | 0 | LT | -5000 | 20.00",
                                  }));
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-10 | INFO | XCO split 1:5 (ex-date 10-06-2024): holdings 13 → 65 "
                    "shares."});
}

// Fractions are dropped per lot and not on the total: 10 / 3 leaves 3 and 2 / 3 leaves 0, so 12
// shares become 3, where the total would have given 4.
TEST(LotCorporateActions, ConsolidationDropsFractions) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "XCO", 10, "2022-01-10", 100000, "90");
    book.add_opening_lot(OLD_ISIN, "XCO", 2, "2022-02-10", 20000);
    book.add_corporate_action("XCO", "2024-06-10", std::nullopt, "CONSOLIDATION", "1", "3");
    book.rebuild();

    // The replacement of the first lot is the last row, since the lot of 2 gets none. Its 3 shares
    // carry the full cost of 100000, and the value per share goes by the ratio: 90 * 3 = 270.
    EXPECT_EQ(all_lots(book).back(),
              "INE000A01010 | XCO | 2022-01-10 | 3 | 100000 | 0 | 270 | SPLIT | 2024-06-10");
    // Both lots are closed, also the one that nothing replaces.
    EXPECT_EQ(test::query_int(book.book().db, "SELECT COUNT(*) FROM lot_sales WHERE term='SPLIT'"),
              2);
    EXPECT_EQ(book.issues(),
              (Lines{
                  "2024-06-10 | INFO | XCO consolidation 3:1: a fraction of a share "
                  "(0.3333333333333333333333333333) from a lot of 10 is dropped (paid in cash by "
                  "the company).",
                  "2024-06-10 | INFO | XCO consolidation 3:1: a fraction of a share "
                  "(0.6666666666666666666666666667) from a lot of 2 is dropped (paid in cash by "
                  "the company).",
                  "2024-06-10 | INFO | XCO consolidation 3:1 (ex-date 10-06-2024): holdings 12 → "
                  "3 shares.",
              }));
}

// The bonus is worked out on the whole queue, so 4 + 3 shares give one lot of 7. For TINY, 1 * 1 /
// 2 holds no whole share: no lot is made, but the issue is still written.
TEST(LotCorporateActions, BonusAddsOneFreeLotPerQueue) {
    NoteBook book;
    book.add_opening_lot("INE111A01011", "BCO", 4, "2022-01-10", 40000);
    book.add_opening_lot("INE111A01011", "BCO", 3, "2022-02-10", 30000);
    book.add_opening_lot("INE222A01011", "TINY", 1, "2022-01-10", 10000);
    book.add_corporate_action("BCO", "2024-06-10", "2024-06-11", "BONUS", "1", "1");
    book.add_corporate_action("TINY", "2024-06-12", std::nullopt, "BONUS", "1", "2");
    book.rebuild();

    // The free lot is dated on the record date, 11 June, while the issue has the ex-date.
    EXPECT_EQ(all_lots(book).back(), "INE111A01011 | BCO | 2024-06-11 | 7 | 0 | 0 |  | BONUS | ");
    EXPECT_EQ(test::query_int(book.book().db, "SELECT COUNT(*) FROM lots"), 4);
    EXPECT_EQ(test::query_int(book.book().db, "SELECT COUNT(*) FROM lot_sales"), 0);
    EXPECT_EQ(book.issues(),
              (Lines{
                  "2024-06-10 | INFO | BCO bonus 1:1 (ex-date 10-06-2024): holdings 7 → 14 "
                  "shares.",
                  "2024-06-12 | INFO | TINY bonus 1:2 (ex-date 12-06-2024): holdings 1 → 1 "
                  "shares.",
              }));
}

// 3 for 2 of lots of 5 and 5: 7.5 each, floors 7 and 7, the unit left to
// the earlier lot. The lots join those already held under the new ISIN in
// acquisition order, and a sale of the new symbol takes them first in,
// first out.
TEST(LotCorporateActions, MergerMovesTheLotsToTheNewIsin) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "OLDCO", 5, "2021-01-10", 50000, "100");
    book.add_opening_lot(OLD_ISIN, "OLDCO", 5, "2022-01-10", 60000);
    book.add_opening_lot("INE999Z01011", "NEWCO", 4, "2021-06-01", 40000);
    book.add_corporate_action("OLDCO", "2024-06-10", "2024-06-11", "MERGER", "3", "2", "NEWCO");
    book.add_note("S1", make_date(2024, 7, 1), {{"NEWCO", "INE999Z01011", 'S', 9, 90000}});
    book.rebuild();

    // The opening ids follow the purchase dates and not the calls above, so the NEWCO lot is
    // number 2. The value per share goes by the shares received, 100 * 5 / 8 = 62.5, not by the
    // ratio of 3 for 2.
    EXPECT_EQ(all_lots(book),
              (Lines{
                  "INE000A01010 | OLDCO | 2021-01-10 | 5 | 50000 | 0 | 100 | OPENING | ",
                  "INE999Z01011 | NEWCO | 2021-06-01 | 4 | 40000 | 0 |  | OPENING | ",
                  "INE000A01010 | OLDCO | 2022-01-10 | 5 | 60000 | 0 |  | OPENING | ",
                  "INE999Z01011 | NEWCO | 2021-01-10 | 8 | 50000 | 0 | 62.5 | MERGER | 2024-06-10",
                  "INE999Z01011 | NEWCO | 2022-01-10 | 7 | 60000 | 0 |  | MERGER | 2024-06-10",
              }));
    // The sale of 9 takes the 8 shares of 2021-01-10 (lot 4) and then 1 of 2021-06-01 (lot 2) at
    // 40000 / 4 = 10000, although lot 2 was created before lot 4.
    EXPECT_EQ(test::query_rows(book.book().db,
                               "SELECT lot_id, qty, cost, term FROM lot_sales ORDER BY id"),
              (Lines{"1 | 5 | 50000 | MERGER", "3 | 5 | 60000 | MERGER", "4 | 8 | 50000 | LT",
                     "2 | 1 | 10000 | LT"}));
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-10 | INFO | OLDCO merged into NEWCO, 3 for 2 (record date "
                    "11-06-2024): 10 OLDCO → 15 NEWCO; cost and purchase dates carried over "
                    "(s.47(vii), s.49(2))."});
}

TEST(LotCorporateActions, MergerWithAFractionIntoASymbolWithoutIsin) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "OLDCO", 10, "2021-01-10", 100000, "300");
    book.add_corporate_action("OLDCO", "2024-06-10", std::nullopt, "MERGER", "1", "3", "NEWCO");
    book.rebuild();

    // With no ISIN for NEWCO in the book, its symbol fills the isin column. The 3 shares keep the
    // whole cost, and their value is 300 * 10 / 3 = 1000. No record date was given, so the message
    // shows the ex-date in its place.
    EXPECT_EQ(all_lots(book).back(),
              "NEWCO | NEWCO | 2021-01-10 | 3 | 100000 | 0 | 1000 | MERGER | 2024-06-10");
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-10 | INFO | OLDCO merged into NEWCO, 1 for 3 (record date "
                    "10-06-2024): 10 OLDCO → 3 NEWCO; cost and purchase dates carried over "
                    "(s.47(vii), s.49(2)). A fraction of 0.3333 share(s) is paid in cash by the "
                    "company outside the broker ledger; the whole cost stays with the shares "
                    "received (book any cash received as a capital gain)."});
}

// The new company's ISIN is the one the old lots are filed under: the
// replacements of every lot of that queue stay in it.
TEST(LotCorporateActions, MergerIntoTheSameIsinKeepsTheLots) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "OLDCO", 10, "2021-01-10", 100000);
    // This share is filed under the same ISIN as the OLDCO lot, so the merger replaces it too, at
    // 1 for 1.
    book.add_note("B1", make_date(2024, 4, 2), {{"NEWCO", OLD_ISIN, 'B', 1, 1000}});
    book.add_corporate_action("OLDCO", "2024-06-10", std::nullopt, "MERGER", "1", "1", "NEWCO");
    book.add_note("S1", make_date(2024, 7, 1), {{"NEWCO", OLD_ISIN, 'S', 11, 110000}});
    book.rebuild();
    // Each lot is closed once by the merger, and its replacement once by the sale. The 10 shares
    // of 2021 stay LT, and the share bought in April 2024 is ST in July.
    EXPECT_EQ(test::query_rows(book.book().db, "SELECT qty, term FROM lot_sales ORDER BY id"),
              (Lines{"10 | MERGER", "1 | MERGER", "10 | LT", "1 | ST"}));
    EXPECT_EQ(book.balance_of("SUSPENSE"), 0);
}

// Actions of the books' first day or earlier are in the opening holdings
// already; actions of one day and symbol apply in their loaded order
// (by kind text), and before the notes of their ex-date.
TEST(LotCorporateActions, WhichActionsApplyAndInWhatOrder) {
    NoteBook book;
    book.add_opening_lot(OLD_ISIN, "XCO", 10, "2021-01-10", 100000);
    // If this split were applied on top of the opening holdings, the 10 shares would become 20.
    book.add_corporate_action("XCO", "2023-04-01", std::nullopt, "SPLIT", "2", "1");
    book.add_corporate_action("XCO", "2024-06-10", std::nullopt, "SPLIT", "2", "1");
    // Added after the split of the same date but applied before it, since MERGER sorts before
    // SPLIT.
    book.add_corporate_action("XCO", "2024-06-10", std::nullopt, "MERGER", "1", "1", "YCO");
    // Nothing is held of ZCO: its merger leaves no trace, not even an issue.
    book.add_corporate_action("ZCO", "2024-06-10", std::nullopt, "MERGER", "1", "1", "YCO");
    // YCO shares come into this book only through the merger of the same date, so the sale finds
    // its 10 shares only when the actions go first.
    book.add_note("S1", make_date(2024, 6, 10), {{"YCO", "YCO", 'S', 10, 100000}});
    book.rebuild();

    // The join tells the two closings apart: the merger closes the XCO lot, and the sale closes
    // its YCO replacement.
    EXPECT_EQ(test::query_rows(book.book().db,
                               "SELECT s.qty, s.term, l.symbol FROM lot_sales s JOIN lots l ON "
                               "l.id=s.lot_id ORDER BY s.id"),
              (Lines{"10 | MERGER | XCO", "10 | LT | YCO"}));
    EXPECT_EQ(book.balance_of("SUSPENSE"), 0);
    // The split after the merger finds no XCO queue and reports nothing.
    EXPECT_EQ(book.issues(),
              Lines{"2024-06-10 | INFO | XCO merged into YCO, 1 for 1 (record date 10-06-2024): "
                    "10 XCO → 10 YCO; cost and purchase dates carried over (s.47(vii), "
                    "s.49(2))."});
}

}  // namespace
}  // namespace qm
