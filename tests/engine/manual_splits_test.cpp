// A split or bonus that the exchange's rows lack, entered by hand and
// replayed by the rebuild; without it, a sale under the share's new ISIN is
// taken one for one from the old lots and warns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corporate/corporate_actions_entry.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "support/must.h"

namespace qm {
namespace {

using test::NoteBook;
using Lines = std::vector<std::string>;

constexpr const char* OLD_ISIN = "INE335Y01012";
constexpr const char* NEW_ISIN = "INE335Y01020";

// Books from 01-04-2021: 10 IRCTC bought at 4,150 under the old ISIN; with
// a sale, 8 sold at 880.50 under the new one on 10-01-2022.
void write_irctc(NoteBook& book, bool with_sale) {
    book.add_note("B1", make_date(2021, 9, 20), {{"IRCTC", OLD_ISIN, 'B', 10, 4'150'000}});
    if (with_sale) {
        book.add_note("S1", make_date(2022, 1, 10), {{"IRCTC", NEW_ISIN, 'S', 8, 704'400}});
    }
}

void enter_by_hand(NoteBook& book, CorporateActionKind kind, std::string ratio) {
    SplitBonusForm form{kind, "irctc", "03-01-2022", std::move(ratio), ""};
    ASSERT_TRUE(save_split_bonus_form(book.book(), form)) << form.error;
}

// "isin | acq_date | qty | cost | source" of the lots still (partly) held.
Lines held_lots(NoteBook& book) {
    return test::query_rows(
        book.book().db,
        "SELECT l.isin, l.acq_date, l.qty - IFNULL(SUM(s.qty),0), l.cost - IFNULL(SUM(s.cost),0), "
        "l.source FROM lots l LEFT JOIN lot_sales s ON s.lot_id=l.id GROUP BY l.id "
        "HAVING l.qty - IFNULL(SUM(s.qty),0) > 0 ORDER BY l.id");
}

TEST(ManualSplits, ASaleFromASiblingIsinWarnsThatASplitMayBeMissing) {
    NoteBook book(false, make_date(2021, 4, 1));
    write_irctc(book, true);
    const RebuildSummary summary = book.rebuild();

    EXPECT_EQ(book.issues(),
              Lines{"2022-01-10 | WARN | S1 sold 8 of IRCTC under ISIN INE335Y01020, which holds "
                    "too few; sold from the holdings under INE335Y01012 (same issuer, the ISIN "
                    "the share had at another time). A split, bonus or ISIN change may be "
                    "missing (the shares were taken one for one): enter it on Corporate actions "
                    "and rebuild."});
    EXPECT_EQ(summary.warnings, 1u);
    // One for one: 8 of the 10 at 4,150, a loss of 26,156.00 before charges.
    EXPECT_EQ(test::query_rows(book.book().db, "SELECT qty, cost, term, gain FROM lot_sales"),
              Lines{"8 | 3320000 | ST | -2615600"});
    EXPECT_EQ(held_lots(book), Lines{"INE335Y01012 | 2021-09-20 | 2 | 830000 | CN"});
}

TEST(ManualSplits, AFiveForOneSplitEnteredByHandGivesTheRightHoldingsAndGain) {
    NoteBook book(false, make_date(2021, 4, 1));
    write_irctc(book, true);
    enter_by_hand(book, CorporateActionKind::Split, "5:1");
    EXPECT_EQ(test::query_rows(book.book().db,
                               "SELECT symbol, ex_date, IFNULL(record_date,'-'), kind, a, b, "
                               "source, subject FROM corporate_actions"),
              Lines{"IRCTC | 2022-01-03 | - | SPLIT | 5 | 1 | MANUAL | Split: 5 new for every 1 "
                    "held (entered by hand)"});
    const RebuildSummary summary = book.rebuild();

    EXPECT_EQ(summary.warnings, 0u);
    EXPECT_EQ(book.issues(), Lines{"2022-01-03 | INFO | IRCTC split 1:5 (ex-date 03-01-2022): "
                                   "holdings 10 → 50 shares."});
    // 8 of 50 cost 6,640.00 against 7,044.00: +404.00; 42 left at 830 each.
    EXPECT_EQ(
        test::query_rows(book.book().db,
                         "SELECT qty, gross, cost, term, gain FROM lot_sales WHERE term<>'SPLIT'"),
        Lines{"8 | 704400 | 664000 | ST | 40400"});
    EXPECT_EQ(held_lots(book), Lines{"INE335Y01020 | 2021-09-20 | 42 | 3486000 | SPLIT"});
    EXPECT_EQ(book.balance_of("GAIN_ST"), -40400);
}

// The ratio typed as new:old maps to the stored a:b the replay multiplies
// by, for either kind.
TEST(ManualSplits, ActionsEnteredByHandReplayOnALotOfTen) {
    struct Case {
        CorporateActionKind kind;
        const char* ratio;
        const char* held;  // summed quantity of the open lots
        const char* issue;
    };
    const Case cases[] = {
        {CorporateActionKind::Bonus, "1:2", "15",
         "2022-01-03 | INFO | IRCTC bonus 1:2 (ex-date 03-01-2022): holdings 10 → 15 shares."},
        {CorporateActionKind::Bonus, "1:1", "20",
         "2022-01-03 | INFO | IRCTC bonus 1:1 (ex-date 03-01-2022): holdings 10 → 20 shares."},
        {CorporateActionKind::Split, "5:1", "50",
         "2022-01-03 | INFO | IRCTC split 1:5 (ex-date 03-01-2022): holdings 10 → 50 shares."},
        {CorporateActionKind::Split, "3:2", "15",
         "2022-01-03 | INFO | IRCTC split 1:1.5 (ex-date 03-01-2022): holdings 10 → 15 shares."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        NoteBook book(false, make_date(2021, 4, 1));
        write_irctc(book, false);
        enter_by_hand(book, c.kind, c.ratio);
        book.rebuild();
        EXPECT_EQ(book.issues(), Lines{c.issue});
        EXPECT_EQ(test::query_rows(book.book().db,
                                   "SELECT SUM(qty) FROM lots WHERE id NOT IN "
                                   "(SELECT lot_id FROM lot_sales)"),
                  Lines{c.held});
    }

    // The bonus shares cost nothing and are acquired on the ex-date.
    NoteBook book(false, make_date(2021, 4, 1));
    write_irctc(book, false);
    enter_by_hand(book, CorporateActionKind::Bonus, "1:2");
    book.rebuild();
    EXPECT_EQ(held_lots(book), (Lines{"INE335Y01012 | 2021-09-20 | 10 | 4150000 | CN",
                                      "INE335Y01012 | 2022-01-03 | 5 | 0 | BONUS"}));
}

}  // namespace
}  // namespace qm
