// Rebuilds whose note walk holds its derived rows back and writes them many
// a statement, against the same rebuilds writing every row the moment it is
// made, one statement each, as the walk always did: the very same rows in
// every table, ids included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/derivative_notes.h"
#include "engine/derivative_positions.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting.h"
#include "engine/note_walk_reference.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

void must(const Result<int64_t>& done) { ASSERT_TRUE(done) << done.error(); }

// The stages with every row of the walk written at once, each by its own
// single-row statement.
RebuildStages stages_writing_each_row() {
    RebuildStages stages = default_rebuild_stages();
    stages.post_note = [](RebuildContext& context, const TradeNote& note) -> Status {
        if (auto written = context.posting_rows.stop_deferring(context.book); !written) {
            return written;
        }
        return post_note(context, note);
    };
    return stages;
}

// A year of cash notes over a few issuers, each with two ISINs of the same
// symbol: purchases, sales from both ISINs, sales beyond the holdings that a
// purchase within the week delivers, intraday legs; opening lots, splits
// and bonuses in the middle of the year, and a manual voucher.
void write_cash_year(Book& book, int year, int notes, uint64_t seed, int64_t most_trades = 6) {
    std::mt19937_64 rng(seed);
    auto pick = [&rng](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(rng);
    };
    const int64_t account =
        test::add_broker_account(book, "ZERODHA", fmt::format("CY{}", year)).broker_account_id;
    for (int family = 0; family < 4; ++family) {
        test::add_opening_lot(book, fmt::format("INE20{}A01010", family),
                              fmt::format("CSH{}", family), 50, "2019-06-03", 500000,
                              fmt::format("CY{}", year));
    }
    auto tx = book.db.begin().value();
    for (int n = 0; n < notes; ++n) {
        const Date date = add_days(make_date(year, 4, 1), n * 360 / notes);
        must(book.db.execute(
            "INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) VALUES(?1,?2,?3)",
            account, fmt::format("CY{}-{}", year, n), iso_date(date)));
        const int64_t cn_id = book.db.last_insert_rowid();
        const int64_t trades = pick(1, most_trades);
        for (int64_t k = 0; k < trades; ++k) {
            const int64_t family = pick(0, 3);
            const bool buy = pick(0, 9) < 5;
            const int64_t qty = pick(1, 40);
            const Paise value = qty * pick(8000, 12000);
            must(book.db.execute(
                "INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,brokerage,rate,"
                "net_total) VALUES(?1,'CASH',?2,?3,?4,?5,?6,?7,'0',?8)",
                cn_id, fmt::format("10:{:02}:00", k), fmt::format("CSH{}", family),
                fmt::format("INE20{}A01{}", family, pick(0, 2) == 0 ? "028" : "010"),
                buy ? "B" : "S", qty, fmt::format("{}.5", qty % 3), buy ? -value : value));
        }
        for (const char* head : {"BROKERAGE", "EXCH", "STT", "STAMP", "IGST", "NET"}) {
            must(book.db.execute(
                "INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,'CASH',?2,?3)", cn_id,
                head, -pick(1, 3000)));
        }
    }
    must(book.db.execute(
        "INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,subject,source) VALUES "
        "('CSH1',?1,'SPLIT','2','1','Split 1:2','NSE'),('CSH2',?2,'BONUS','1','1','Bonus 1:1',"
        "'NSE')",
        iso_date(make_date(year, 9, 14)), iso_date(make_date(year + 1, 1, 11))));
    commit_book_transaction(std::move(tx)).value();
    test::add_manual_voucher(book, make_date(year, 5, 3), 250000);
}

struct GeneratedBook {
    const char* name;
    int64_t tradebook_rows = 0;  // of the five-year kit; 0 for none
    int64_t contract_notes = 0;
    int64_t ledger_lines = 0;
    int cash_notes = 0;  // of write_cash_year; 0 for none
    bool trader = false;
    int64_t most_trades = 6;  // of a note of write_cash_year
};

// Empty; one year of cash notes; the five-year kit at its smallest, with
// futures and options; two holders' cash years merged in one trader's book;
// and a year of notes of up to 80 trades each, over the four issuers' eight
// ISINs, so that a note's legs are sorted out of many equal keys.
constexpr GeneratedBook BOOKS[] = {
    {"empty", 0, 0, 0, 0, false},
    {"one year", 0, 0, 0, 240, false},
    {"five years", 1, 40, 300, 0, false},
    {"merged", 0, 0, 0, 150, true},
    {"crowded notes", 0, 0, 0, 120, false, 80},
};

Book generated_book(const GeneratedBook& shape) {
    NewAccountRequest request = test::five_year_book_request();
    request.name = shape.name;
    request.trader = shape.trader;
    Book book = test::make_book(request);
    if (shape.tradebook_rows > 0) {
        test::FiveYearBookShape kit;
        kit.tradebook_rows = shape.tradebook_rows;
        kit.contract_notes = shape.contract_notes;
        kit.ledger_lines = shape.ledger_lines;
        test::write_five_year_book(book, kit);
    }
    if (shape.cash_notes > 0) {
        write_cash_year(book, 2021, shape.cash_notes, 11, shape.most_trades);
        if (shape.trader) write_cash_year(book, 2023, shape.cash_notes, 12);
    }
    return book;
}

// The stages with the note walk's postings and flat-day check as they were.
RebuildStages stages_with_reference_walk() {
    RebuildStages stages = default_rebuild_stages();
    stages.post_note = test::reference_post_note;
    stages.mark_fno_flat_days = test::reference_mark_fno_flat_days;
    return stages;
}

// The books of the reference walk, rebuilt first, against the engine's: every
// table, ids included, and the rebuild's counts.
TEST(FastPathsEqual, WalkPostsTheBooksOfTheReferenceWalk) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        const RebuildSummary reference_summary =
            rebuild_books_with_stages(book, stages_with_reference_walk()).value();
        test::mark_lots_sold_out_by_their_sales(book);
        const test::TableDump reference = test::dump_tables(book);
        EXPECT_EQ(rebuild_books(book).value(), reference_summary);
        EXPECT_EQ(test::dump_tables(book), reference);
    }
}

// A larger slice of the five-year kit, with many more futures and options
// held across notes, year ends and expiries.
TEST(FastPathsEqual, WalkPostsTheDerivativesOfTheReferenceWalk) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    Book book = test::make_five_year_kit_book("walk derivatives", 3000, 150, 1500);
    const RebuildSummary reference_summary =
        rebuild_books_with_stages(book, stages_with_reference_walk()).value();
    test::mark_lots_sold_out_by_their_sales(book);
    const test::TableDump reference = test::dump_tables(book);
    EXPECT_GT(test::query_int(book.db, "SELECT COUNT(*) FROM pnl_events WHERE kind='FNO'"), 100);
    EXPECT_EQ(rebuild_books(book).value(), reference_summary);
    EXPECT_EQ(test::dump_tables(book), reference);
}

TEST(FastPathsEqual, NoteRowsWrittenManyAStatementMatchRowsWrittenOneByOne) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);

        const RebuildSummary one_by_one_summary =
            rebuild_books_with_stages(book, stages_writing_each_row()).value();
        const test::TableDump one_by_one = test::dump_tables(book);
        const RebuildSummary summary = rebuild_books(book).value();
        EXPECT_EQ(summary, one_by_one_summary);
        EXPECT_EQ(test::dump_tables(book), one_by_one);

        if (shape.cash_notes > 0 || shape.tradebook_rows > 0) {
            EXPECT_GT(summary.vouchers_generated, 100u);
            for (const char* table : {"lots", "lot_sales", "pnl_events", "voucher_lines"}) {
                EXPECT_FALSE(one_by_one.at(table).empty()) << table;
            }
        }
        if (shape.tradebook_rows > 0) {
            EXPECT_FALSE(one_by_one.at("year_end_positions").empty());
        }
        if (shape.cash_notes > 0) {
            EXPECT_GT(test::query_int(book.db,
                                      "SELECT COUNT(*) FROM lots WHERE source IN "
                                      "('SPLIT','BONUS')"),
                      0);
        }
    }
}

// The book rebuilt with the reference stages, then with the default ones
// handing the walk's rows on in batches of each size: the same summary and
// every table alike, ids included.
void expect_batches_of_every_size_rebuild_as(Book& book, const RebuildStages& reference,
                                             std::initializer_list<size_t> batch_rows) {
    const RebuildSummary summary = rebuild_books_with_stages(book, reference).value();
    const test::TableDump tables = test::dump_tables(book);
    for (const size_t rows : batch_rows) {
        SCOPED_TRACE(rows);
        RebuildStages batched = default_rebuild_stages();
        batched.hand_on_rows = rows;
        EXPECT_EQ(rebuild_books_with_stages(book, batched).value(), summary);
        EXPECT_EQ(test::dump_tables(book), tables);
    }
}

// The walk's held rows handed to a writer thread, in batches of every size
// from one row up, against rows written on the walk itself: every table,
// ids included.
TEST(FastPathsEqual, NoteRowsWrittenBesideTheWalkMatchRowsWrittenOnIt) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages on_the_walk = default_rebuild_stages();
    on_the_walk.hand_on_rows = SIZE_MAX;
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        expect_batches_of_every_size_rebuild_as(book, on_the_walk,
                                                {size_t{1}, size_t{37}, size_t{4096}});
    }
}

// Lots held until their last unit goes and written then with their last
// day, against lots written with the rows of their making and updated when
// sold out: batches of every size, with the corporate actions that write
// every held row first among them; every table, ids included.
TEST(FastPathsEqual, LotsHeldUntilSoldOutMatchLotsWrittenAndUpdatedAfter) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages updated_after = default_rebuild_stages();
    updated_after.hold_open_lots = false;
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        expect_batches_of_every_size_rebuild_as(book, updated_after,
                                                {size_t{1}, size_t{37}, size_t{4096}, SIZE_MAX});
        if (shape.cash_notes > 0) {
            EXPECT_GT(test::query_int(book.db,
                                      "SELECT COUNT(*) FROM lots WHERE sold_out_on IS "
                                      "NOT NULL"),
                      0);
            EXPECT_GT(
                test::query_int(book.db, "SELECT COUNT(*) FROM lots WHERE sold_out_on IS NULL"), 0);
        }
    }
}

// The positions open at each year end the walk passes are held with its
// other rows and written with them: the same rows, in the same order, as
// when each was written the moment the walk passed its year end.
TEST(FastPathsEqual, YearEndPositionsHeldWithTheWalksRowsMatchThoseWrittenAtOnce) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages at_once = default_rebuild_stages();
    at_once.record_year_end_positions = [](RebuildContext& context, Date date) -> Status {
        PostingRows& rows = context.posting_rows;
        const bool held = rows.deferred();
        if (held) {
            if (auto written = rows.stop_deferring(context.book); !written) return written;
        }
        auto done = record_year_end_positions(context, date);
        if (held) rows.defer();
        return done;
    };
    size_t positions = 0;
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        // Batches handed on between one year end and the next.
        at_once.hand_on_rows = 37;
        ASSERT_TRUE(test::rebuilds_as_the_old_stages(book, at_once, ""));
        positions += static_cast<size_t>(
            test::query_int(book.db, "SELECT COUNT(*) FROM year_end_positions WHERE kind='YE'"));
    }
    EXPECT_GT(positions, 0u);
}

// Whether any contract of the broker account in the segment is open, by a
// walk over every contract it ever traded there.
bool scanned_open_part(const RebuildContext& context, int64_t broker_account_id, Segment segment) {
    for (auto it = context.open_positions.lower_bound(
             DerivativePositionKey{broker_account_id, segment, std::string()});
         it != context.open_positions.end() && it->first.broker_account_id == broker_account_id &&
         it->first.segment == segment;
         ++it) {
        if (!it->second.empty()) return true;
    }
    return false;
}

TEST(FastPathsEqual, OpenPartsFromTheKeptIndexMatchTheScanOfEveryContract) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    Book book = generated_book(BOOKS[2]);
    auto checks = std::make_shared<int64_t>(0);
    auto opens = std::make_shared<int64_t>(0);
    RebuildStages stages = default_rebuild_stages();
    auto compare = [checks, opens](const RebuildContext& context) {
        std::set<int64_t> accounts{0, 1};
        std::map<int64_t, std::set<DerivativePositionKey>> held;
        for (const auto& [key, parts] : context.open_positions) {
            accounts.insert(key.broker_account_id);
            if (!parts.empty()) held[key.broker_account_id].insert(key);
        }
        if (open_position_index_in_step(context)) {
            for (int64_t account : accounts) {
                const auto indexed = context.open_position_index.find(account);
                const auto kept = held.find(account);
                ASSERT_EQ(indexed == context.open_position_index.end() ? 0 : indexed->second.size(),
                          kept == held.end() ? 0 : kept->second.size())
                    << account;
                if (kept != held.end()) {
                    ASSERT_EQ(indexed->second, kept->second) << account;
                }
            }
        }
        for (int64_t account : accounts) {
            for (Segment segment : {Segment::Cash, Segment::Fno, Segment::Comm, Segment::Cds}) {
                const bool open = scanned_open_part(context, account, segment);
                ASSERT_EQ(has_open_part(context, account, segment), open)
                    << account << " " << segment_code(segment);
                ++*checks;
                *opens += open ? 1 : 0;
            }
        }
    };
    stages.post_note = [compare](RebuildContext& context, const TradeNote& note) -> Status {
        compare(context);
        auto posted = post_note(context, note);
        compare(context);
        return posted;
    };
    auto year_end = stages.post_year_end_positions;
    stages.post_year_end_positions = [compare, year_end](RebuildContext& context) -> Status {
        auto posted = year_end(context);
        compare(context);
        return posted;
    };
    const test::TableDump reference = [&] {
        rebuild_books(book).value();
        return test::dump_tables(book);
    }();
    rebuild_books_with_stages(book, stages).value();
    EXPECT_EQ(test::dump_tables(book), reference);
    EXPECT_GT(*opens, 0);
    EXPECT_GT(*checks - *opens, 0);
}

}  // namespace
}  // namespace qm
