// Rebuilds of generated books of cash notes read with one ordered scan of
// the charges and one of the trades, against the same books read with two
// queries per note (the loader as it stood before): the very same rows,
// ids included. The second rebuild of each book also wipes the first one's
// derived rows, which must leave nothing that a rebuild of raw rows would
// not have.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "db/book_read_ahead.h"
#include "db/column_reader.h"
#include "db/vouchers.h"
#include "engine/contract_notes.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// ---------------------------------------------------------------------------
// The loader as it was: the notes, then each note's charges and trades.

struct NoteRow {
    int64_t id = 0;
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string cn_no;
    std::string trade_date;
    std::string broker_label;
};

constexpr std::string_view NOTES_SQL =
    "SELECT cn.id, cn.broker_account_id, ba.account_id, cn.cn_no, cn.trade_date, "
    "ba.broker||' '||ba.client_code FROM contract_notes cn\n"
    "JOIN broker_accounts ba ON ba.id=cn.broker_account_id ORDER BY cn.trade_date, cn.id";

constexpr std::string_view CHARGES_SQL =
    "SELECT segment, ctype, amount FROM cn_charges WHERE cn_id=?1";

constexpr std::string_view TRADES_SQL =
    "SELECT segment, symbol, isin, side, qty, brokerage, net_total, IFNULL(trade_time,'')\n"
    "FROM trades WHERE cn_id=?1 ORDER BY trade_time, id";

Result<std::vector<TradeNote>> per_note_load_contract_notes(RebuildContext& context) {
    Database& db = context.book.db;
    std::vector<NoteRow> note_rows;
    {
        auto st = db.prepare_cached(NOTES_SQL);
        if (!st) return fail(std::move(st).error());
        while (st->step()) {
            ColumnReader col(*st);
            NoteRow row{col.int64(0), col.int64(1), col.int64(2),
                        col.text(3),  col.text(4),  col.text(5)};
            if (!col.ok()) return fail(col.error());
            note_rows.push_back(std::move(row));
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }

    auto charges_st = db.prepare_cached(CHARGES_SQL);
    if (!charges_st) return fail(std::move(charges_st).error());
    auto trades_st = db.prepare_cached(TRADES_SQL);
    if (!trades_st) return fail(std::move(trades_st).error());

    std::vector<TradeNote> notes;
    notes.reserve(note_rows.size());
    for (NoteRow& row : note_rows) {
        TradeNote note;
        charges_st->bind(1, row.id);
        while (charges_st->step()) {
            auto raw = map_cn_charge_row(*charges_st);
            if (!raw) continue;
            if (auto charge = parse_cn_charge_row(*raw)) note.charges.push_back(*charge);
        }
        if (auto done = charges_st->status(); !done) return fail(std::move(done).error());

        trades_st->bind(1, row.id);
        while (trades_st->step()) {
            auto raw = map_cn_trade_row(*trades_st);
            if (!raw) continue;
            if (auto trade = build_cn_note_trade(context, *raw)) {
                note.trades.push_back(std::move(*trade));
            }
        }
        if (auto done = trades_st->status(); !done) return fail(std::move(done).error());

        auto date = parse_iso_date(row.trade_date);
        if (!date) return fail(bad_cn_date_error());

        note.broker_label = std::move(row.broker_label);
        note.note_number = std::move(row.cn_no);
        note.source_id = row.id;
        note.broker_account_id = row.broker_account_id;
        note.ledger_account_id = row.ledger_account_id;
        note.trade_date = *date;
        note.kind = NoteKind::ContractNote;
        notes.push_back(std::move(note));
    }
    return notes;
}

// ---------------------------------------------------------------------------
// The books.

struct BookShape {
    const char* name;
    int years = 0;
    int notes_per_year = 0;
    int broker_accounts = 1;
};

void must(const Result<int64_t>& done) {
    if (!done) throw std::runtime_error(done.error());
}

// Cash notes over families of sibling ISINs, written in shuffled order so
// that neither note ids nor charge rows follow the dates; trades with equal
// and missing times; sales beyond the holdings now and then; a charge of
// an unknown kind and a trade without side that the loader leaves out; and
// one manual voucher, which the wipe keeps.
void generate(Book& book, const BookShape& shape, uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    std::vector<int64_t> accounts;
    for (int a = 0; a < shape.broker_accounts; ++a) {
        accounts.push_back(find_or_create_broker_account(book, a == 0 ? "ZERODHA" : "UPSTOX",
                                                         fmt::format("AB{}", 1000 + a))
                               .value()
                               .broker_account_id);
    }
    auto tx = book.db.begin().value();
    const int notes = shape.years * shape.notes_per_year;
    std::vector<int> order(static_cast<size_t>(notes));
    for (int i = 0; i < notes; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::pair<int64_t, std::string>> charges;  // cn_id, head
    for (int n : order) {
        const Date date = add_days(make_date(2020, 4, 1), n * 365 / shape.notes_per_year);
        const int64_t account = accounts[static_cast<size_t>(n) % accounts.size()];
        must(book.db.execute(
            "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) VALUES(?1,?2,?3)",
            account, fmt::format("CN{}", n), iso_date(date)));
        const int64_t cn_id = book.db.last_insert_rowid();
        const int64_t trades = pick(1, 5);
        for (int64_t k = 0; k < trades; ++k) {
            const int64_t family = pick(0, 5);
            const bool buy = pick(0, 9) < 6;
            const int64_t qty = pick(1, 30);
            const Paise value = qty * pick(5000, 15000);
            const std::string time =
                pick(0, 6) == 0 ? std::string() : fmt::format("10:0{}:00", pick(0, 2));
            must(book.db.execute(
                "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
                "net_total) VALUES(?1,'CASH',?2,?3,?4,?5,?6,?7,'0',?8)",
                cn_id, time.empty() ? std::optional<std::string>() : std::optional(time),
                fmt::format("SYM{}", family),
                fmt::format("INE10{}A01{}", family, pick(0, 3) == 0 ? "028" : "010"),
                pick(0, 60) == 0 ? "" : (buy ? "B" : "S"), qty, fmt::format("{}.25", qty % 4),
                buy ? -value : value));
        }
        for (const char* head : {"BROKERAGE", "STT", "STAMP", "NET"}) {
            charges.emplace_back(cn_id, head);
        }
        if (pick(0, 30) == 0) charges.emplace_back(cn_id, "UNKNOWN");
    }
    std::shuffle(charges.begin(), charges.end(), rng);
    for (const auto& [cn_id, head] : charges) {
        must(book.db.execute(
            "INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,'CASH',?2,?3)", cn_id,
            head, -pick(1, 2500)));
    }
    VoucherDraft manual;
    manual.date = make_date(2020, 6, 1);
    manual.vtype = "Journal";
    manual.narration = "owner's entry";
    manual.lines = {{"", "", 1, 12345}, {"", "", 2, -12345}};
    must(post_voucher(book, manual));
    commit_book_transaction(std::move(tx)).value();
}

TEST(FastPathsEqual, RebuildsReadingNotesInOrderedScansMatchPerNoteQueries) {
    test::TempDataFolder folder;
    const BookShape shapes[] = {
        {"empty", 0, 1, 1},
        {"one year", 1, 120, 1},
        {"five years", 5, 80, 1},
        {"merged", 2, 100, 2},
    };
    for (const BookShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Book book = test::make_book(
            test::book_request(shape.name, false, "ABCDE1234F", make_date(2020, 4, 1)));
        generate(book, shape, 99);

        RebuildStages per_note = default_rebuild_stages();
        per_note.load_contract_notes = per_note_load_contract_notes;
        const RebuildSummary walked_summary = rebuild_books_with_stages(book, per_note).value();
        const test::TableDump walked = test::dump_tables(book);

        const RebuildSummary summary = rebuild_books(book).value();
        EXPECT_EQ(summary, walked_summary);
        EXPECT_EQ(test::dump_tables(book), walked);
        if (shape.years > 0) {
            EXPECT_GT(summary.vouchers_generated, 0u);
            EXPECT_FALSE(walked.at("lot_sales").empty());
        }
    }
}

// Each trade of the notes as text, in the order the loader gave them.
std::vector<std::string> trade_rows(const std::vector<TradeNote>& notes) {
    std::vector<std::string> rows;
    for (const TradeNote& note : notes) {
        for (const NoteTrade& t : note.trades) {
            rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", note.source_id, t.symbol, t.isin,
                                       t.trade_time, t.qty, t.net_total, t.side,
                                       t.brokerage.to_string()));
        }
    }
    return rows;
}

// The notes read on a connection of their own beside the first stages are
// those the rebuild's connection reads, and are taken only when read with
// the treasury bills' ISINs the rebuild knows: a bill's trade without ISIN
// then takes the rebuild's, read again.
TEST(FastPathsEqual, ContractNotesReadAheadAreTakenOnlyForTheRebuildsBillISINs) {
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("Notes ahead", false));
    generate(book, BookShape{"one year", 1, 60, 2}, 5);
    const int64_t note =
        test::must(book.db.query_one<int64_t>("SELECT MIN(id) FROM contract_notes"), "a note")
            .value();
    must(book.db.execute(
        "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
        "net_total) VALUES(?1,'CASH','10:00:00','364D110925','','B',100,'0','98.5',-985000)",
        note));
    test::with_rebuild_context(book, [](RebuildContext& context) {
        ASSERT_TRUE(load_symbol_isin_map(context));
        const auto start = [&context] {
            context.contract_notes =
                BookReadAhead<ReadContractNotes>::start(context.book, read_contract_notes_ahead);
            ASSERT_NE(context.contract_notes, nullptr);
        };
        const std::vector<std::string> plain =
            trade_rows(per_note_load_contract_notes(context).value());
        ASSERT_GT(plain.size(), 60u);
        start();
        EXPECT_EQ(trade_rows(load_contract_notes(context).value()), plain);
        EXPECT_EQ(context.contract_notes, nullptr);

        context.tbill_isins.insert_or_assign("364D110925", "IN002024Z999");
        const std::vector<std::string> with_the_isin =
            trade_rows(per_note_load_contract_notes(context).value());
        ASSERT_NE(with_the_isin, plain);
        start();
        EXPECT_EQ(trade_rows(load_contract_notes(context).value()), with_the_isin);
    });
}

// Trades put in order within their note in memory, against the database's
// "ORDER BY trade_time, id": times missing, empty, equal, as text and as
// blobs (which the row mapper passes over), one note of many trades inserted in
// shuffled order, and a note without trades.
TEST(FastPathsEqual, TradesOrderedInMemoryMatchTheDatabaseOrder) {
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("Trade order", false));
    const int64_t account =
        find_or_create_broker_account(book, "ZERODHA", "AB1000").value().broker_account_id;
    std::mt19937_64 rng(7);
    auto tx = book.db.begin().value();
    for (int n = 0; n < 4; ++n) {
        must(book.db.execute(
            "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) VALUES(?1,?2,?3)",
            account, fmt::format("CN{}", n), iso_date(make_date(2024, 5, 2 + n % 2))));
    }
    size_t read_as_text = 0;
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
        const int64_t cn_id = i % 10 == 0 ? 1 + i % 3 : 2;  // note 4 has none
        const std::string time = fmt::format("{:02}:{:02}:00", 9 + i % 5, i % 7);
        const int kind = i % 11 == 0 ? 0 : i % 13 == 0 ? 1 : i % 17 == 0 ? 2 : 3;
        if (kind != 2) ++read_as_text;
        must(book.db.execute(
            "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
            "net_total) VALUES(?1,'CASH',CASE ?6 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN "
            "CAST(?5 AS BLOB) ELSE ?5 END,?2,'INE100A01010','B',?3,'1.5','0',?4)",
            cn_id, fmt::format("SYM{}", i), 1 + i, -100 * (1 + i), time, kind));
    }
    commit_book_transaction(std::move(tx)).value();

    test::with_rebuild_context(book, [read_as_text](RebuildContext& context) {
        const std::vector<TradeNote> ordered = load_contract_notes(context).value();
        const std::vector<TradeNote> queried = per_note_load_contract_notes(context).value();
        ASSERT_EQ(ordered.size(), 4u);
        EXPECT_EQ(ordered[3].trades.size(), 0u);
        EXPECT_EQ(trade_rows(ordered), trade_rows(queried));
        EXPECT_EQ(trade_rows(ordered).size(), read_as_text);
    });
}

// Every charge of the notes as text, in the order the loader gave them.
std::vector<std::string> charge_rows(const std::vector<TradeNote>& notes) {
    std::vector<std::string> rows;
    for (const TradeNote& note : notes) {
        for (const NoteCharge& c : note.charges) {
            rows.push_back(fmt::format("{}|{}|{}|{}", note.source_id, segment_code(c.segment),
                                       charge_head_name(c.head), c.amount));
        }
    }
    return rows;
}

// Damaged charge and trade rows, each left out of its note as the per-note
// queries leave it: rows of no note (ids below, between and beyond the
// notes', and a note id stored as text), values of the wrong storage class,
// unknown segments and heads, empty sides and brokerage that does not read
// (zero), mixed with sound rows of the same notes in shuffled order. Then a
// note whose date is a blob and one whose date does not read fail the load
// with the texts the old loader gave (the column's error for a date stored
// as a blob).
TEST(FastPathsEqual, ContractNotesLeaveOutDamagedRowsAsPerNoteQueriesDo) {
    test::TempDataFolder folder;
    Book book = test::make_book(test::book_request("Damaged rows", false));
    const int64_t account =
        find_or_create_broker_account(book, "ZERODHA", "AB1000").value().broker_account_id;
    must(book.db.execute("PRAGMA foreign_keys=OFF"));
    std::mt19937_64 rng(11);
    auto tx = book.db.begin().value();
    for (int n = 0; n < 3; ++n) {
        must(
            book.db.execute("INSERT INTO contract_notes(id,broker_account_id,cn_no,trade_date) "
                            "VALUES(?1,?2,?3,?4)",
                            int64_t{10 + 10 * n}, account, fmt::format("CN{}", n),
                            iso_date(make_date(2024, 5, 2 + n))));
    }
    struct TradeCase {
        const char* cn_id;  // an SQL expression
        const char* segment;
        const char* symbol;
        const char* side;
        const char* qty;
        const char* brokerage;
        const char* time;
    };
    const TradeCase cases[] = {
        {"10", "'CASH'", "'SYM'", "'B'", "5", "'1.5'", "'10:00:00'"},     // sound
        {"20", "'FNO'", "'NIFTY24DECFUT'", "'S'", "75", "'2'", "NULL"},   // sound
        {"30", "'CASH'", "'182D010125'", "'B'", "100", "'x'", "''"},      // brokerage 0
        {"5", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},        // below the notes
        {"15", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},       // between them
        {"99", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},       // beyond them
        {"'20'", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},     // text id: 20
        {"'x20'", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},    // text id
        {"20.5", "'CASH'", "'SYM'", "'B'", "1", "'1'", "'10:00:00'"},     // real id
        {"10", "'BOGUS'", "'SYM'", "'B'", "1", "'1'", "'09:00:00'"},      // segment
        {"10", "'CASH'", "'SYM'", "''", "1", "'1'", "'09:00:00'"},        // no side
        {"10", "'CASH'", "X'53'", "'B'", "1", "'1'", "'09:00:00'"},       // blob symbol
        {"20", "'CASH'", "'SYM'", "'B'", "'many'", "'1'", "'09:00:00'"},  // text quantity
        {"20", "'CASH'", "'SYM'", "'B'", "1.5", "'1'", "'09:00:00'"},     // real quantity
        {"20", "'CASH'", "'SYM'", "'B'", "1", "X'31'", "'09:00:00'"},     // blob brokerage
        {"30", "'CASH'", "'SYM'", "'B'", "1", "'1'", "X'3039'"},          // blob time
        {"30", "'CASH'", "'SYM'", "'B'", "1", "'1'", "9"},                // integer time
    };
    std::vector<size_t> order;
    for (size_t i = 0; i < std::size(cases) * 4; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (const size_t i : order) {
        const TradeCase& c = cases[i % std::size(cases)];
        must(book.db.execute(fmt::format(
            "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
            "net_total) VALUES({},{},{},{},'',{},{},{},'0',{})",
            c.cn_id, c.segment, c.time, c.symbol, c.side, c.qty, c.brokerage, -100 * int64_t(i))));
    }
    const char* charge_cases[][4] = {
        {"10", "'CASH'", "'STT'", "-12"},   {"20", "'FNO'", "'NET'", "-500"},
        {"30", "'CASH'", "'EXCH'", "-3"},   {"15", "'CASH'", "'STT'", "-1"},
        {"99", "'CASH'", "'STT'", "-1"},    {"'30'", "'CASH'", "'STAMP'", "-2"},
        {"10", "'CASH'", "'stt'", "-1"},    {"10", "'XX'", "'STT'", "-1"},
        {"20", "X'41'", "'STT'", "-1"},     {"20", "'FNO'", "'STT'", "'lots'"},
        {"30", "'CASH'", "'SEBI'", "NULL"}, {"'y'", "'CASH'", "'STT'", "-1"},
    };
    order.clear();
    for (size_t i = 0; i < std::size(charge_cases) * 3; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (const size_t i : order) {
        const auto& c = charge_cases[i % std::size(charge_cases)];
        // NOT NULL stands in the way of a NULL amount: that row is a zero.
        must(book.db.execute(
            fmt::format("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES({},{},{},{})",
                        c[0], c[1], c[2], std::string_view(c[3]) == "NULL" ? "0" : c[3])));
    }
    commit_book_transaction(std::move(tx)).value();

    test::with_rebuild_context(book, [](RebuildContext& context) {
        const std::vector<TradeNote> scanned = load_contract_notes(context).value();
        const std::vector<TradeNote> queried = per_note_load_contract_notes(context).value();
        ASSERT_EQ(scanned.size(), 3u);
        EXPECT_EQ(trade_rows(scanned), trade_rows(queried));
        EXPECT_EQ(charge_rows(scanned), charge_rows(queried));
        EXPECT_FALSE(trade_rows(scanned).empty());
        EXPECT_FALSE(charge_rows(scanned).empty());
    });

    const std::pair<const char*, std::string> broken_dates[] = {
        {"X'00'", ""},
        {"'2024-13-40'", bad_cn_date_error()},
    };
    for (const auto& [date, text] : broken_dates) {
        SCOPED_TRACE(date);
        must(book.db.execute(
            fmt::format("UPDATE contract_notes SET trade_date={} WHERE id=20", date)));
        test::with_rebuild_context(book, [&](RebuildContext& context) {
            const auto scanned = load_contract_notes(context);
            const auto queried = per_note_load_contract_notes(context);
            ASSERT_FALSE(scanned.has_value());
            ASSERT_FALSE(queried.has_value());
            EXPECT_EQ(scanned.error(), queried.error());
            if (!text.empty()) {
                EXPECT_EQ(scanned.error(), text);
            }
        });
    }
}

}  // namespace
}  // namespace qm
