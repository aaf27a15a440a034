/*
 * Exercises the rebuild that derives vouchers, lots and issues from a book's raw rows, by
 * comparing table contents before and after a run. Most tests share a fixture holding a temporary
 * folder, a pinned today and an investor's book starting on 1 April 2023. Failures are injected by
 * swapping one entry in a table of stage functions, after which a snapshot must equal the one
 * taken beforehand. The order of work is checked with a log whose replacement stages record their
 * names and arguments, fed with hand-made notes. One test stands outside the fixture because it
 * needs both a trader's and an investor's book.
 */
#include "engine/rebuild.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "db/vouchers.h"
#include "engine/engine_test_support.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

using test::FixedToday;

class Rebuild : public ::testing::Test {
  protected:
    // Creates the book here rather than in a constructor, so the folder and the pinned date
    // already exist when it is made. The start, 1 April 2023, is the date that the opening
    // vouchers carry and that early manual vouchers are measured against.
    void SetUp() override {
        book_.emplace(
            test::make_book(test::book_request("Rebuild", false, "", year{2023} / 4 / 1)));
    }
    Book& book() { return *book_; }

    // Opening holdings, an opening broker balance and a manual voucher
    // before the books' start: every fixed step of a rebuild writes.
    void add_openings() {
        // The INFY lot names account AB1234 and the HDFCBANK lot names none, so both kinds of
        // holding pass through the rebuild.
        const BrokerAccountIds ids = test::add_broker_account(book(), "ZERODHA", "AB1234");
        test::add_opening_lot(book(), "INE009A01021", "INFY", 10, "2022-08-01", 1500000, "AB1234");
        test::add_opening_lot(book(), "INE040A01034", "HDFCBANK", 3, "2021-06-15", 450000, "");
        // The two lines agree with each other: 250000 at the opening plus 10000 on 2 May gives the
        // balance of 260000. Breaking that sum would give the ledger stages a mismatch to deal
        // with and could add issues that the tests count.
        test::add_ledger_line(book(), ids.broker_account_id, 1, "2023-04-01", "Opening Balance", 0,
                              0, 250000, 1);
        test::add_ledger_line(book(), ids.broker_account_id, 2, "2023-05-02", "Margin released", 0,
                              10000, 260000, 0);
        // Dated 5 January 2023, before the start of 1 April, so a rebuild after this helper raises
        // one warning. Tests that count issues rely on that.
        test::add_manual_voucher(book(), year{2023} / 1 / 5, 70000);
    }

    // Declared before the book on purpose: members are destroyed in reverse order, so the book
    // goes first and its folder after it.
    test::TempDataFolder data_;
    // Pins the date that closes a rebuild; the call log below expects 2025-06-30 for the steps
    // after the last note. With the real clock those expectations would change from day to day.
    FixedToday today_{year{2025} / 6 / 30};
    // Optional because the book can't be built until SetUp runs; book() dereferences it unchecked
    // and so is valid only from then on.
    std::optional<Book> book_;
};

TEST_F(Rebuild, EmptyBookPostsNothing) {
    auto summary = rebuild_books(book());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary, (RebuildSummary{0, 0}));
    EXPECT_EQ(test::query_int(book().db, "SELECT COUNT(*) FROM vouchers"), 0);
    EXPECT_EQ(test::query_int(book().db, "SELECT COUNT(*) FROM issues"), 0);
}

// Three vouchers fall before 1 April 2023: 5 January from add_openings, 31 March and 1 November
// 2022. The one on the start date itself marks the boundary as exclusive.
TEST_F(Rebuild, OpeningsAndVouchersBeforeTheBooksStart) {
    add_openings();
    test::add_manual_voucher(book(), year{2023} / 3 / 31, 100);
    test::add_manual_voucher(book(), year{2022} / 11 / 1, 200);
    test::add_manual_voucher(book(), year{2023} / 4 / 1, 300);  // on the start: not counted

    auto summary = rebuild_books(book());
    ASSERT_TRUE(summary) << summary.error();
    // The 2 matches the two derived vouchers queried below and the 1 matches the single issue:
    // three early vouchers share one warning rather than getting one apiece.
    EXPECT_EQ(*summary, (RebuildSummary{2, 1}));
    EXPECT_EQ(test::query_rows(book().db, "SELECT date, severity, message FROM issues"),
              std::vector<std::string>{
                  "NULL | WARN | 3 vouchers are dated before the books start (01-04-2023). Set "
                  "'Books begin from' to the start of your earliest financial year on the Opening "
                  "balances entry screen."});
    // Ordering by id also fixes the posting order, share holdings before the broker balance. Both
    // carry the books' start date, although the lots were acquired in 2021 and 2022.
    EXPECT_EQ(test::query_rows(book().db,
                               "SELECT date, vtype, narration, source FROM vouchers "
                               "WHERE source<>'MANUAL' ORDER BY id"),
              (std::vector<std::string>{
                  "2023-04-01 | Opening | Opening share holdings | OPENING",
                  "2023-04-01 | Opening | Opening balance with broker AB1234 | OPENING",
              }));
    // The two holdings share one opening voucher but keep a lot each.
    EXPECT_EQ(test::query_int(book().db, "SELECT COUNT(*) FROM lots"), 2);
}

// Seeds the derived tables with rows that have no raw data behind them, so after the wipe the
// rebuild has nothing to write back and the counts must be zero.
TEST_F(Rebuild, WipesDerivedRowsAndUnusedObsoleteAccounts) {
    const int64_t group =
        test::query_int(book().db, "SELECT id FROM groups WHERE name='Trading Expenses'");
    test::run_sql(book().db, fmt::format("INSERT INTO accounts(name,group_id,code) VALUES"
                                         "('GST on charges',{0},'EXP_GST'),"
                                         "('SEBI fees',{0},'EXP_SEBI')",
                                         group));
    const int64_t gst = *find_account_id_by_code(book(), "EXP_GST");
    const int64_t bank = *find_account_id_by_code(book(), "BANK");
    VoucherDraft manual{year{2024} / 5 / 1, "Payment", "GST paid", "MANUAL", "", {}};
    // The amounts sum to zero, 1800 on the expense against -1800 on the bank. The first line is
    // also what keeps the EXP_GST account in use after the wipe.
    manual.lines = {{"", "", gst, 1800}, {"", "", bank, -1800}};
    ASSERT_TRUE(post_voucher(book(), manual));
    // A copy that differs only in its source fields, so if one voucher survives and the other
    // goes, the source must have decided it.
    VoucherDraft derived = manual;
    derived.source = "CN";
    derived.source_ref = "5";
    ASSERT_TRUE(post_voucher(book(), derived));
    test::run_sql(book().db,
                  "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source) "
                  "VALUES('INE1','X','2024-01-01',1,1,'CN');"
                  "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,"
                  "gain) VALUES(1,'2024-02-01',1,2,0,0,1,0,'ST',1);"
                  "INSERT INTO pnl_events(date,kind,symbol,qty,buy_value,sell_value,pnl) "
                  "VALUES('2024-02-01','INTRADAY','X',1,1,2,1);"
                  "INSERT INTO issues(date,severity,message) VALUES(NULL,'WARN','old');"
                  "INSERT INTO year_end_positions(date,broker_account_id,segment,symbol,qty,carry) "
                  "VALUES('2024-03-31',1,'FNO','NIFTYFUT',50,100);"
                  "INSERT INTO tb_notes(broker_account_id,trade_date,segment,trades,net,charges) "
                  "VALUES(1,'2024-02-01','CASH',1,1,'');");

    auto summary = rebuild_books(book());
    ASSERT_TRUE(summary) << summary.error();
    // The issues table ends empty too: the old warning is wiped, and the manual voucher of May
    // 2024 lies after the books' start, so no new one replaces it.
    for (const char* table :
         {"lots", "lot_sales", "pnl_events", "issues", "year_end_positions", "tb_notes"}) {
        EXPECT_EQ(test::query_int(book().db, fmt::format("SELECT COUNT(*) FROM {}", table)), 0)
            << table;
    }
    EXPECT_EQ(test::query_rows(book().db, "SELECT narration, source FROM vouchers"),
              std::vector<std::string>{"GST paid | MANUAL"});
    // Four lines were posted, two per voucher; the remaining two belong to the manual one.
    EXPECT_EQ(test::query_int(book().db, "SELECT COUNT(*) FROM voucher_lines"), 2);
    // Still used by the manual voucher, EXP_GST stays; EXP_SEBI goes.
    EXPECT_EQ(test::query_rows(book().db,
                               "SELECT code FROM accounts WHERE code IN ('EXP_GST','EXP_SEBI')"),
              std::vector<std::string>{"EXP_GST"});
}

TEST_F(Rebuild, MissingSystemAccountFailsAndChangesNothing) {
    add_openings();
    // A successful run first, so that the later comparison covers real derived rows and not just
    // empty tables.
    ASSERT_TRUE(rebuild_books(book()));
    test::run_sql(book().db, "DELETE FROM accounts WHERE code='ROUND'");
    // Entered after the good rebuild, so the lots table is out of date. A failed run that still
    // committed its work would add a third lot and show up in the snapshot.
    test::add_opening_lot(book(), "INE467B01029", "TCS", 1, "2022-01-01", 300000, "");
    const test::BookSnapshot before = test::snapshot_books(book());

    auto summary = rebuild_books(book());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "system account ROUND missing");
    EXPECT_EQ(test::snapshot_books(book()), before);
    EXPECT_FALSE(book().db.in_transaction());
}

// Builds a separate book for each kind, since the fixture's is an investor's. The map must hold
// the same 33 codes in both, so callers can look up a long-term code without asking which kind of
// book they have.
TEST(RebuildAccountCodes, LongTermCodesFallBackToShortTermInATradersBook) {
    for (bool trader : {true, false}) {
        SCOPED_TRACE(trader ? "trader" : "investor");
        test::TempDataFolder data;
        Book book = test::make_book(test::book_request("Codes", trader));
        auto codes = build_account_code_map(book);
        ASSERT_TRUE(codes) << codes.error();
        EXPECT_EQ(codes->size(), 33u);
        for (const auto& [code, id] : *codes) {
            // These two codes share the short-term account's id in a trader's book, so the check
            // against the account with the same code doesn't apply; the comparisons after the loop
            // cover them.
            if (trader && (code == "GAIN_LT" || code == "GSEC_GAIN_LT")) continue;
            EXPECT_EQ(id, *find_account_id_by_code(book, code)) << code;
        }
        const bool long_term_own = !trader;
        // Compares a truth value, not two ids: for a trader the ids must be equal, giving false on
        // both sides, and for an investor they must differ, giving true.
        EXPECT_EQ(mapped_account_id(*codes, "GAIN_LT") != mapped_account_id(*codes, "GAIN_ST"),
                  long_term_own);
        EXPECT_EQ(
            mapped_account_id(*codes, "GSEC_GAIN_LT") != mapped_account_id(*codes, "GSEC_GAIN_ST"),
            long_term_own);
    }
}

TEST_F(Rebuild, AnyFailingStageLeavesThePreviousRebuild) {
    add_openings();
    using Stage = std::function<Status(RebuildContext&)> RebuildStages::*;
    // Pointers to members let one loop replace a different stage on each pass. They share one
    // signature, which the array type demands; rebuild_round_trips takes other arguments and is
    // handled after the loop.
    const std::pair<const char*, Stage> stages[] = {
        {"post_opening_broker_balances", &RebuildStages::post_opening_broker_balances},
        {"load_ledger_lines", &RebuildStages::load_ledger_lines},
        {"warn_sales_without_holdings", &RebuildStages::warn_sales_without_holdings},
        {"record_expired_positions", &RebuildStages::record_expired_positions},
        {"post_year_end_positions", &RebuildStages::post_year_end_positions},
        {"post_futures_mtm_per_ledger", &RebuildStages::post_futures_mtm_per_ledger},
        {"true_up_to_broker_ledger", &RebuildStages::true_up_to_broker_ledger},
        {"report_open_derivatives", &RebuildStages::report_open_derivatives},
        {"warn_ledger_opening_mismatches", &RebuildStages::warn_ledger_opening_mismatches},
    };
    // Starts from a fresh default table on each call, so one stage fails while the others do their
    // real work.
    const auto failing = [](auto member) {
        RebuildStages table = default_rebuild_stages();
        table.*member = [](RebuildContext&) -> Status { return fail("injected failure"); };
        return table;
    };

    // Before any rebuild: no opening voucher and no lot is left behind.
    const test::BookSnapshot untouched = test::snapshot_books(book());
    // Index 8 is warn_ledger_opening_mismatches, the last of these stages to run, so the opening
    // vouchers and lots have been written by then and must be rolled back.
    auto first = rebuild_books_with_stages(book(), failing(stages[8].second));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "injected failure");
    EXPECT_EQ(test::snapshot_books(book()), untouched);

    // After a rebuild, its vouchers, lots and issues stay whatever fails.
    ASSERT_TRUE(rebuild_books(book()));
    test::add_opening_lot(book(), "INE467B01029", "TCS", 1, "2022-01-01", 300000, "");
    const test::BookSnapshot rebuilt = test::snapshot_books(book());
    // One issue for the voucher of January 2023 and two lots: the TCS holding just added is still
    // raw. These counts prove that the snapshot has something to lose.
    ASSERT_EQ(rebuilt.at("issues").size(), 1u);
    ASSERT_EQ(rebuilt.at("lots").size(), 2u);
    for (const auto& [name, member] : stages) {
        SCOPED_TRACE(name);
        auto summary = rebuild_books_with_stages(book(), failing(member));
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error(), "injected failure");
        EXPECT_EQ(test::snapshot_books(book()), rebuilt);
    }
    // Round trips come last in a rebuild, so a failure here has to undo the work of the stages
    // before it.
    RebuildStages round_trips = default_rebuild_stages();
    round_trips.rebuild_round_trips = [](Book&, const std::vector<TripFill>&,
                                         RoundTripReplay&) -> Status {
        return fail("round trips failed");
    };
    auto summary = rebuild_books_with_stages(book(), round_trips);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "round trips failed");
    EXPECT_EQ(test::snapshot_books(book()), rebuilt);
}

TEST_F(Rebuild, TwoRebuildsInARowGiveIdenticalDerivedTables) {
    add_openings();
    // A second account whose ledger opens in June 2024, after the books' start. Its INFY lot
    // shares ISIN and acquisition date with the one in AB1234, so rows that tie on those must
    // still come out alike in both runs.
    const BrokerAccountIds other = test::add_broker_account(book(), "FYERS", "XY0001");
    test::add_ledger_line(book(), other.broker_account_id, 1, "2024-06-15", "Opening Balance", 0, 0,
                          99900, 1);
    test::add_opening_lot(book(), "INE009A01021", "INFY", 4, "2022-08-01", 600000, "XY0001");
    test::add_manual_voucher(book(), year{2024} / 5 / 1, 5000);

    auto first = rebuild_books(book());
    ASSERT_TRUE(first) << first.error();
    const test::BookSnapshot once = test::snapshot_books(book());
    auto second = rebuild_books(book());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(test::snapshot_books(book()), once);
}

// Stages that record their calls, with notes handed in by the test.
struct StageLog {
    // Calls in the order made, as a name followed by its arguments. The recording stages capture
    // this object's address, so it must stay in place and outlive the table built from it.
    std::vector<std::string> calls;

    // Stages not replaced here keep their default work and leave no entry, among them
    // post_opening_broker_balances and load_ledger_lines. The note lists are copied into the
    // lambdas, so they may be temporaries.
    RebuildStages stages(std::vector<TradeNote> contract_notes, std::vector<TradeNote> tb_notes,
                         std::vector<TradeNote> bid_notes) {
        RebuildStages s = default_rebuild_stages();
        const auto simple = [this](const char* name) {
            return [this, name](RebuildContext&) -> Status {
                calls.push_back(name);
                return {};
            };
        };
        const auto dated = [this](const char* name) {
            return [this, name](RebuildContext&, Date date) -> Status {
                calls.push_back(fmt::format("{} {}", name, iso_date(date)));
                return {};
            };
        };
        const auto numbers = [](const std::vector<TradeNote>& notes) {
            std::string out;
            for (const TradeNote& note : notes) out += (out.empty() ? "" : ",") + note.note_number;
            return out;
        };
        s.load_contract_notes = [this, contract_notes](RebuildContext&) {
            calls.push_back("load_contract_notes");
            return Result<std::vector<TradeNote>>(contract_notes);
        };
        s.build_tradebook_notes = [this, tb_notes, numbers](RebuildContext&,
                                                            const std::vector<TradeNote>& cn) {
            calls.push_back("build_tradebook_notes " + numbers(cn));
            return Result<std::vector<TradeNote>>(tb_notes);
        };
        s.build_tbill_bid_notes = [this, bid_notes](RebuildContext&) {
            calls.push_back("build_tbill_bid_notes");
            return Result<std::vector<TradeNote>>(bid_notes);
        };
        s.flag_taken_tradebook_notes = [this, numbers](RebuildContext&,
                                                       std::vector<TradeNote>& notes) -> Status {
            calls.push_back("flag_taken_tradebook_notes " + numbers(notes));
            return {};
        };
        // Returns one blank fill per note, so the count logged by rebuild_round_trips shows
        // whether the fills were handed on: six notes give 6.
        s.split_note_charges = [this](const std::vector<TradeNote>& notes) {
            calls.push_back("split_note_charges");
            return std::vector<TripFill>(notes.size());
        };
        // Appends account:segment for each entry of the day list; an empty list leaves just the
        // date, which is how the expected log shows a day without such entries.
        s.mark_fno_flat_days = [this](RebuildContext&, Date date, DayAccounts day) -> Status {
            std::string text = fmt::format("mark_fno_flat_days {}", iso_date(date));
            for (const DayAccount& entry : day) {
                text += fmt::format(" {}:{}", entry.broker_account_id, segment_code(entry.segment));
            }
            calls.push_back(text);
            return {};
        };
        s.record_year_end_positions = dated("record_year_end_positions");
        s.apply_corporate_actions_until = dated("apply_corporate_actions_until");
        s.post_note = [this](RebuildContext&, const TradeNote& note) -> Status {
            calls.push_back("post_note " + note.note_number);
            return {};
        };
        s.warn_sales_without_holdings = simple("warn_sales_without_holdings");
        s.record_expired_positions = simple("record_expired_positions");
        s.post_ledger_vouchers = [this, numbers](RebuildContext&,
                                                 const std::vector<TradeNote>& notes) -> Status {
            calls.push_back("post_ledger_vouchers " + numbers(notes));
            return {};
        };
        s.post_year_end_positions = simple("post_year_end_positions");
        s.post_futures_mtm_per_ledger = simple("post_futures_mtm_per_ledger");
        s.true_up_to_broker_ledger = simple("true_up_to_broker_ledger");
        s.report_open_derivatives = simple("report_open_derivatives");
        s.warn_ledger_opening_mismatches = simple("warn_ledger_opening_mismatches");
        s.rebuild_round_trips = [this](Book&, const std::vector<TripFill>& fills,
                                       RoundTripReplay&) -> Status {
            calls.push_back(fmt::format("rebuild_round_trips {}", fills.size()));
            return {};
        };
        return s;
    }
};

// Makes one otherwise blank trade per segment, enough for the walk to group accounts and segments
// by day.
TradeNote note(std::string number, Date date, int64_t broker_account_id,
               std::vector<Segment> segments) {
    TradeNote n;
    n.note_number = std::move(number);
    n.trade_date = date;
    n.broker_account_id = broker_account_id;
    for (Segment segment : segments) {
        NoteTrade trade;
        trade.segment = segment;
        n.trades.push_back(trade);
    }
    return n;
}

// Six notes from three sources are merged by date. On 2 May the contract notes keep their order
// and precede tb2, although tb1 of 1 May comes before them all.
TEST_F(Rebuild, NotesAreWalkedByDateWithOneDayListPerDate) {
    const Date may1 = year{2024} / 5 / 1;
    const Date may2 = year{2024} / 5 / 2;
    const Date may3 = year{2024} / 5 / 3;
    StageLog log;
    const RebuildStages stages =
        log.stages({note("cn1", may2, 1, {Segment::Cash, Segment::Fno}),
                    note("cn2", may2, 2, {Segment::Comm}), note("cn3", may2, 1, {Segment::Cds})},
                   {note("tb1", may1, 2, {Segment::Fno}), note("tb2", may2, 3, {Segment::Cash})},
                   {note("bid1", may3, 1, {Segment::Cash})});

    auto summary = rebuild_books_with_stages(book(), stages);
    ASSERT_TRUE(summary) << summary.error();
    // Year-end positions and corporate actions are brought up to the date before every note, even
    // when the date repeats. The flat-day call follows the last note of a date: on 2 May, accounts
    // 1 and 2 give 1:FNO and 2:COMM, while the cash and CDS trades add nothing. On 3 May, with
    // cash alone, the call is still made with an empty list.
    const std::vector<std::string> expected = {
        "load_contract_notes",
        "build_tradebook_notes cn1,cn2,cn3",
        "build_tbill_bid_notes",
        "flag_taken_tradebook_notes tb1,cn1,cn2,cn3,tb2,bid1",
        "split_note_charges",
        "record_year_end_positions 2024-05-01",
        "apply_corporate_actions_until 2024-05-01",
        "post_note tb1",
        "mark_fno_flat_days 2024-05-01 2:FNO",
        "record_year_end_positions 2024-05-02",
        "apply_corporate_actions_until 2024-05-02",
        "post_note cn1",
        "record_year_end_positions 2024-05-02",
        "apply_corporate_actions_until 2024-05-02",
        "post_note cn2",
        "record_year_end_positions 2024-05-02",
        "apply_corporate_actions_until 2024-05-02",
        "post_note cn3",
        "record_year_end_positions 2024-05-02",
        "apply_corporate_actions_until 2024-05-02",
        "post_note tb2",
        "mark_fno_flat_days 2024-05-02 1:FNO 2:COMM",
        "record_year_end_positions 2024-05-03",
        "apply_corporate_actions_until 2024-05-03",
        "post_note bid1",
        "mark_fno_flat_days 2024-05-03",
        "record_year_end_positions 2025-06-30",
        "warn_sales_without_holdings",
        "apply_corporate_actions_until 2025-06-30",
        "record_expired_positions",
        "post_ledger_vouchers tb1,cn1,cn2,cn3,tb2,bid1",
        "post_year_end_positions",
        "post_futures_mtm_per_ledger",
        "true_up_to_broker_ledger",
        "report_open_derivatives",
        "warn_ledger_opening_mismatches",
        "rebuild_round_trips 6",
    };
    EXPECT_EQ(log.calls, expected);

    // Without notes the walk calls nothing.
    StageLog empty;
    // The five loading and preparing calls fill indexes 0 to 4, so index 5 is the first after the
    // walk. Finding the closing year-end call there shows that no note or day was visited.
    ASSERT_TRUE(rebuild_books_with_stages(book(), empty.stages({}, {}, {})));
    EXPECT_EQ(empty.calls[5], "record_year_end_positions 2025-06-30");
}

}  // namespace
}  // namespace qm
