// The holdings on a date pass over the lots sold out by then, by the date
// of its last unit's sale that the rebuild keeps on every lot, reading the
// others through its index where most lots are sold out. Here
// rebuilt books of generated trading (two broker accounts, contract notes
// and trade-book days, opening lots, fund units, a split, a bonus and a
// merger, sales beyond the holdings delivered later) are checked: the date
// kept on each lot against the one its sales give, and the holdings on
// every date that matters against the holdings summed from every lot.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "engine/rebuild.h"
#include "reports/holdings.h"
#include "reports/holdings_reference.h"
#include "support/book_builder.h"
#include "support/must.h"

namespace qm {
namespace {

using test::must;
using test::NoteBook;
using test::query_int;
using test::query_rows;

// The date from which nothing is left of each lot: its earliest sale date
// by which its sales took every unit; NULL while something is left.
constexpr std::string_view SOLD_OUT_BY_SALES =
    "SELECT l.id, (SELECT MIN(s.sale_date) FROM lot_sales s WHERE s.lot_id=l.id AND l.qty - "
    "(SELECT SUM(t.qty) FROM lot_sales t WHERE t.lot_id=l.id AND t.sale_date<=s.sale_date) < 1) "
    "FROM lots l ORDER BY l.id";
constexpr std::string_view SOLD_OUT_KEPT = "SELECT id, sold_out_on FROM lots ORDER BY id";

// The holdings gathered from every held lot, its sales summed on their own.
std::vector<HoldingRow> holdings_from_every_lot(Book& book, Date date) {
    return test::holdings_gathered_lot_by_lot(test::lots_held_summed_lot_by_lot(book, date));
}

struct Security {
    const char* symbol;
    const char* isin;
};
constexpr Security SHARES[] = {
    {"ALPHA", "INE100A01011"},  // split 1:2 on 15 September 2022
    {"BETA", "INE200A01011"},
    {"GAMMA", "INE300A01011"},  // bonus 1:1 on 20 June 2023
    {"DELTA", "INE400A01011"},  // merged into OMEGA on 1 October 2024
};
constexpr Security FUND = {"AXISBLUE", "INF846K01EW2"};
const Date SPLIT_DAY = make_date(2022, 9, 15);
const Date BONUS_DAY = make_date(2023, 6, 20);
const Date MERGER_DAY = make_date(2024, 10, 1);

NoteTrade note_trade(const Security& security, char side, int64_t qty, Paise value,
                     Segment segment) {
    return NoteTrade{
        security.symbol, security.isin, "", qty, Decimal(), side == 'B' ? -value : value, side,
        segment};
}

// A book of generated trading from April 2021 to December 2024, rebuilt
// with the rows handed to the writer's thread after hand_on rows (none:
// the rebuild's own limit).
class GeneratedTrading {
  public:
    GeneratedTrading(uint64_t seed, std::optional<size_t> hand_on) : random_(seed) {
        fyers_ = test::add_broker_account(book_.book(), "FYERS", "FY0001");
        book_.add_opening_lot(SHARES[0].isin, SHARES[0].symbol, 50, "2019-05-10", 5000000);
        book_.add_opening_lot(SHARES[2].isin, SHARES[2].symbol, 30, "2020-11-02", 2400000);
        held_[{0, 0}] = 50;
        held_[{0, 2}] = 30;
        book_.add_corporate_action(SHARES[0].symbol, iso_date(SPLIT_DAY), std::nullopt, "SPLIT",
                                   "2", "1");
        book_.add_corporate_action(SHARES[2].symbol, iso_date(BONUS_DAY), iso_date(BONUS_DAY),
                                   "BONUS", "1", "1");
        book_.add_corporate_action(SHARES[3].symbol, iso_date(MERGER_DAY), std::nullopt, "MERGER",
                                   "3", "2", "OMEGA");
        int serial = 0;
        for (Date day = make_date(2021, 4, 5); day < make_date(2024, 12, 31);
             day = add_days(day, 1 + static_cast<int>(next(6)))) {
            corporate_actions_until(day);
            for (uint64_t trades = 1 + next(2); trades > 0; --trades) trade(day, serial++);
        }
        RebuildStages stages = default_rebuild_stages();
        stages.build_tradebook_notes = [this](RebuildContext&, const std::vector<TradeNote>&) {
            return Result<std::vector<TradeNote>>(stage_notes_);
        };
        stages.hand_on_rows = hand_on;
        must(rebuild_books_with_stages(book_.book(), stages), "rebuild");
    }

    Book& book() { return book_.book(); }

  private:
    uint64_t next(uint64_t bound) { return random_() % bound; }

    // What the test's own count of the holdings makes of each action.
    void corporate_actions_until(Date day) {
        if (!split_done_ && day >= SPLIT_DAY) {
            split_done_ = true;
            for (int account : {0, 1}) held_[{account, 0}] *= 2;
        }
        if (!bonus_done_ && day >= BONUS_DAY) {
            bonus_done_ = true;
            for (int account : {0, 1}) held_[{account, 2}] *= 2;
        }
    }

    // One trade of a random account and security: a purchase, a sale of
    // part or all of what is held, or now and then of more than is held
    // (a purchase within the week delivers it). Fund units trade on the
    // first account, in thousandths.
    void trade(Date day, int serial) {
        const int account = static_cast<int>(next(2));
        const bool fund = account == 0 && next(6) == 0;
        const int share = static_cast<int>(next(std::size(SHARES)));
        if (!fund && share == 3 && day >= MERGER_DAY) return;
        int64_t& held = held_[{account, fund ? 9 : share}];
        const bool buy = held == 0 ? next(8) != 0 : next(3) == 0;
        int64_t qty = 0;
        if (buy) {
            qty =
                fund ? 1000 * static_cast<int64_t>(1 + next(400)) + static_cast<int64_t>(next(1000))
                     : static_cast<int64_t>(1 + next(60));
            held += qty;
        } else if (!fund && next(12) == 0) {
            qty = held + static_cast<int64_t>(1 + next(5));
            held = 0;
        } else if (held > 0) {
            qty = next(2) == 0 ? held : 1 + static_cast<int64_t>(next(static_cast<uint64_t>(held)));
            held -= qty;
        } else {
            return;
        }
        const char side = buy ? 'B' : 'S';
        const Paise value = (fund ? qty / 1000 + 1 : qty) * static_cast<Paise>(1000 + next(90000));
        const Security& security = fund ? FUND : SHARES[share];
        if (fund) {
            stage_note(NoteKind::MutualFunds, "ZERODHA AB1234", book_.broker_account_id(), day,
                       serial, note_trade(security, side, qty, value, Segment::Mf));
        } else if (account == 0) {
            book_.add_note(fmt::format("CN{}", serial), day,
                           {test::TradeSpec{security.symbol, security.isin, side, qty, value}});
        } else {
            stage_note(NoteKind::TradeBook, "FYERS FY0001", fyers_.broker_account_id, day, serial,
                       note_trade(security, side, qty, value, Segment::Cash));
        }
    }

    void stage_note(NoteKind kind, std::string label, int64_t broker_account_id, Date day,
                    int serial, NoteTrade trade) {
        TradeNote note;
        note.broker_label = std::move(label);
        note.note_number = fmt::format("Stage {}", serial);
        note.trades.push_back(std::move(trade));
        note.broker_account_id = broker_account_id;
        note.ledger_account_id = query_int(
            book_.book().db,
            fmt::format("SELECT account_id FROM broker_accounts WHERE id={}", broker_account_id));
        note.trade_date = day;
        note.kind = kind;
        stage_notes_.push_back(std::move(note));
    }

    NoteBook book_{false, make_date(2021, 4, 1)};
    std::mt19937_64 random_;
    BrokerAccountIds fyers_;
    std::map<std::pair<int, int>, int64_t> held_;  // by (account, share or 9 for the fund)
    std::vector<TradeNote> stage_notes_;
    bool split_done_ = false;
    bool bonus_done_ = false;
};

// The dates the holdings change on and the days around them: every
// acquisition, held_from and sale date, the actions' days, before any lot,
// today and far ahead.
std::vector<Date> dates_that_matter(Book& book) {
    std::set<Date> dates{
        make_date(2019, 1, 1),  SPLIT_DAY, BONUS_DAY, MERGER_DAY, make_date(2025, 6, 30),
        make_date(2099, 12, 31)};
    for (const std::string& text : query_rows(
             book.db,
             "SELECT acq_date FROM lots UNION SELECT held_from FROM lots WHERE held_from IS NOT "
             "NULL UNION SELECT sale_date FROM lot_sales")) {
        const Date day = parse_iso_date(text).value();
        for (int offset : {-1, 0, 1}) dates.insert(add_days(day, offset));
    }
    return {dates.begin(), dates.end()};
}

void expect_holdings_as_from_every_lot(Book& book) {
    size_t held = 0;
    for (const Date date : dates_that_matter(book)) {
        SCOPED_TRACE(iso_date(date));
        const std::vector<HoldingRow> expected = holdings_from_every_lot(book, date);
        EXPECT_EQ(must(holdings_as_on(book, date), "holdings"), expected);
        held += expected.size();
    }
    EXPECT_GT(held, 0U);
}

TEST(FastPathsEqual, HoldingsOfRebuiltBooksMatchTheSumsOfEveryLot) {
    const std::optional<size_t> hand_ons[] = {std::nullopt, 3, 40};
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        GeneratedTrading trading(seed, hand_ons[seed - 1]);
        Book& book = trading.book();
        EXPECT_EQ(query_rows(book.db, SOLD_OUT_KEPT), query_rows(book.db, SOLD_OUT_BY_SALES));
        // What the books hold of each case: lots sold out by the FIFO, by
        // the split and the merger, opening lots and fund units sold out,
        // lots partly sold, lots of sales delivered later, lots held from
        // an ex-date.
        for (const char* sql : {
                 // Dates on which most lots are sold out, and read through
                 // lots_sold_out, and dates on which most are not.
                 "SELECT 2 * COUNT(sold_out_on) - COUNT(*) FROM lots",
                 "SELECT COUNT(*) - 2 * COUNT(*) FILTER (WHERE sold_out_on <= '2021-12-31') "
                 "FROM lots",
                 "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NOT NULL AND source='CN'",
                 "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NOT NULL AND source='MF'",
                 "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NOT NULL AND source='OPENING'",
                 "SELECT COUNT(*) FROM lot_sales WHERE term='SPLIT'",
                 "SELECT COUNT(*) FROM lot_sales WHERE term='MERGER'",
                 "SELECT COUNT(*) FROM lots WHERE source='BONUS'",
                 "SELECT COUNT(*) FROM lots WHERE held_from IS NOT NULL AND sold_out_on IS NOT "
                 "NULL",
                 "SELECT COUNT(*) FROM lots l WHERE sold_out_on IS NULL AND EXISTS(SELECT 1 FROM "
                 "lot_sales s WHERE s.lot_id=l.id)",
                 "SELECT COUNT(*) FROM lots l JOIN lot_sales s ON s.lot_id=l.id WHERE "
                 "s.sale_date<l.acq_date",
                 "SELECT COUNT(DISTINCT broker) - 1 FROM lots WHERE sold_out_on IS NOT NULL",
             }) {
            SCOPED_TRACE(sql);
            EXPECT_GT(query_int(book.db, sql), 0);
        }
        expect_holdings_as_from_every_lot(book);
    }
}

TEST(LotsSoldOut, ABookFromBeforeTheColumnGetsItAndItsNextRebuildFillsIt) {
    GeneratedTrading trading(4, std::nullopt);
    const auto path = trading.book().path;
    {
        Database db = test::open_raw(path);
        test::run_sql(db, "DROP INDEX lots_sold_out; ALTER TABLE lots DROP COLUMN sold_out_on;");
    }
    Book book = test::reopen(path);
    EXPECT_EQ(query_int(book.db, "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NOT NULL"), 0);
    EXPECT_EQ(query_int(book.db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE name='lots_sold_out' AND "
                        "sql LIKE '%lots(sold_out_on)%'"),
              1);
    // Not known yet, no lot is passed over.
    expect_holdings_as_from_every_lot(book);

    must(rebuild_books(book), "rebuild");
    EXPECT_GT(query_int(book.db, "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NOT NULL"), 0);
    EXPECT_EQ(query_rows(book.db, SOLD_OUT_KEPT), query_rows(book.db, SOLD_OUT_BY_SALES));
    expect_holdings_as_from_every_lot(book);
}

}  // namespace
}  // namespace qm
