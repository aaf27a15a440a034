// The contract notes read from the rows in place, the charge split with its
// lists kept from note to note and its whole fractions taken without
// arithmetic, and the round-trip rebuild with its trips changed where they
// lie, sorted by key and written through statements taken once, against the
// same stages as they stood before (tests/perf/split_and_trips_before.h):
// the very same notes, fills and tables, ids and trip keys included, over a
// table of generated books.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/book.h"
#include "engine/charge_split.h"
#include "engine/contract_notes.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "merge/merged_view.h"
#include "perf/flat_day_charges.h"
#include "perf/round_trip.h"
#include "perf/split_and_trips_before.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

std::vector<std::string> note_rows(const std::vector<TradeNote>& notes) {
    std::vector<std::string> rows;
    for (const TradeNote& n : notes) {
        rows.push_back(fmt::format("note {}|{}|{}|{}|{}|{}|{}", n.broker_label, n.note_number,
                                   n.source_id, n.broker_account_id, n.ledger_account_id,
                                   iso_date(n.trade_date), static_cast<int>(n.kind)));
        for (const NoteCharge& c : n.charges) {
            rows.push_back(fmt::format("charge {}|{}|{}", segment_code(c.segment),
                                       static_cast<int>(c.head), c.amount));
        }
        for (const NoteTrade& t : n.trades) {
            rows.push_back(fmt::format("trade {}|{}|{}|{}|{}|{}|{}|{}|{}", t.symbol, t.isin,
                                       t.trade_time, t.qty, t.brokerage.to_string(),
                                       t.brokerage.scale(), t.net_total, t.side,
                                       segment_code(t.segment)));
        }
    }
    return rows;
}

std::vector<std::string> fill_rows(const std::vector<TripFill>& fills) {
    std::vector<std::string> rows;
    rows.reserve(fills.size());
    for (const TripFill& f : fills) {
        rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", f.broker, f.time,
                                   f.symbol, f.isin, f.ref_id, f.ref_source, f.broker_account_id,
                                   f.qty, f.value, f.charges, f.intraday_charges, f.side,
                                   iso_date(f.date), f.off_market,
                                   f.segment ? segment_code(*f.segment) : "-"));
    }
    return rows;
}

// What the checking stages saw.
struct Seen {
    size_t notes = 0;
    size_t fills = 0;
    size_t intraday_fills = 0;
};

// The stages as they stood before.
RebuildStages old_stages() {
    RebuildStages stages = default_rebuild_stages();
    stages.load_contract_notes = before::old_load_contract_notes;
    stages.split_note_charges = before::old_split_note_charges;
    stages.rebuild_round_trips = [](Book& book, const std::vector<TripFill>& fills,
                                    RoundTripReplay&) {
        return before::old_rebuild_round_trips(book, fills);
    };
    return stages;
}

// The stages as they are, each also checked against the one before on
// what it is given.
RebuildStages checked_stages(Seen& seen) {
    RebuildStages stages = default_rebuild_stages();
    stages.load_contract_notes = [&seen](RebuildContext& context) {
        auto notes = load_contract_notes(context);
        auto old = before::old_load_contract_notes(context);
        EXPECT_EQ(notes.has_value(), old.has_value());
        if (notes && old) {
            EXPECT_EQ(note_rows(*notes), note_rows(*old));
        }
        if (notes) seen.notes += notes->size();
        return notes;
    };
    stages.split_note_charges = [&seen](const std::vector<TradeNote>& notes) {
        std::vector<TripFill> fills = split_note_charges(notes);
        const std::vector<std::string> old = fill_rows(before::old_split_note_charges(notes));
        EXPECT_EQ(fill_rows(fills), old);
        // Split on threads in ranges of notes: the same list.
        for (size_t workers : {2u, 3u, 16u}) {
            EXPECT_EQ(fill_rows(split_note_charges_in_parallel(notes, workers)), old) << workers;
        }
        seen.fills += fills.size();
        for (const TripFill& f : fills) seen.intraday_fills += f.intraday_charges != 0 ? 1 : 0;
        return fills;
    };
    return stages;
}

// The kit's book at a size a checked build rebuilds in seconds; for one
// year, its raw rows before the last year taken out again.
struct BookShape {
    const char* name;
    bool rows = false;
    bool last_year_only = false;
    uint64_t seed = test::FIVE_YEAR_BOOK_SEED;
};

void write_book(Book& book, const BookShape& shape) {
    if (!shape.rows) return;
    test::FiveYearBookShape kit;
    kit.tradebook_rows = 1;
    kit.contract_notes = 60;
    kit.ledger_lines = 300;
    kit.seed = shape.seed;
    test::write_five_year_book(book, kit);
    if (shape.last_year_only) {
        for (const char* sql : {"DELETE FROM contract_notes WHERE trade_date<'2024-04-01'",
                                "DELETE FROM tradebook WHERE trade_date<'2024-04-01'",
                                "DELETE FROM broker_ledger WHERE date<'2024-04-01'"}) {
            book.db.exec(sql).value();
        }
    }
    test::add_manual_voucher(book, make_date(2021, 5, 3), 250000);
}

// Rebuilds the book the old way and the new, and expects the same tables.
void expect_same_rebuilds(Book& book, Seen& seen) {
    const RebuildSummary old_summary = rebuild_books_with_stages(book, old_stages()).value();
    const test::TableDump old_tables = test::dump_tables(book);
    const RebuildSummary summary = rebuild_books_with_stages(book, checked_stages(seen)).value();
    EXPECT_EQ(summary, old_summary);
    const test::TableDump tables = test::dump_tables(book);
    EXPECT_EQ(tables.at("round_trips"), old_tables.at("round_trips"));
    EXPECT_EQ(tables, old_tables);
}

TEST(FastPathsEqual, NotesFillsAndRoundTripsMatchTheStagesBefore) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    const BookShape shapes[] = {
        {"empty"},
        {"one year", true, true},
        {"five years", true, false},
    };
    for (const BookShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        NewAccountRequest request = test::five_year_book_request();
        request.name = shape.name;
        Book book = test::make_book(request);
        write_book(book, shape);
        Seen seen;
        expect_same_rebuilds(book, seen);
        if (shape.rows) {
            EXPECT_GT(seen.notes, 10u);
            EXPECT_GT(seen.fills, 1000u);
            EXPECT_GT(seen.intraday_fills, 0u);
            EXPECT_GT(test::dump_tables(book).at("round_trips").size(), 200u);
        }
        if (shape.rows && !shape.last_year_only) {
            // Flat days of derivative trading, whose charges go to the trips.
            EXPECT_GT(book.db
                          .query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE source='MTM' "
                                              "AND source_ref LIKE 'flat:%'")
                          .value()
                          .value(),
                      0);
        }
    }
}

// A merged view of two one-year books, its members rebuilt the old way for
// one view and the new way for another: the same rows.
TEST(FastPathsEqual, MergedViewsOfBooksRebuiltTheNewWayMatchTheOldWay) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    std::vector<std::filesystem::path> paths;
    for (const BookShape& shape :
         {BookShape{"Member one", true, true, 11}, BookShape{"Member two", true, true, 12}}) {
        NewAccountRequest request = test::five_year_book_request();
        request.name = shape.name;
        Book member = test::make_book(request);
        write_book(member, shape);
        paths.push_back(member.path);
    }
    auto rebuilt_view = [&](const char* name, const RebuildStages& stages) {
        Book view = merge_books_with_rebuild(name, paths, [&stages](Book& member) -> Status {
                        auto done = rebuild_books_with_stages(member, stages);
                        if (!done) return fail(std::move(done).error());
                        return {};
                    }).value();
        test::TableDump tables = test::dump_tables(view);
        tables.erase("meta");
        return tables;
    };
    Seen seen;
    const test::TableDump old_view = rebuilt_view("Family", old_stages());
    const test::TableDump view = rebuilt_view("Family two", checked_stages(seen));
    EXPECT_GT(seen.fills, 500u);
    EXPECT_GT(view.at("round_trips").size(), 100u);
    EXPECT_EQ(view.at("round_trips"), old_view.at("round_trips"));
    EXPECT_EQ(view, old_view);
}

// Trips sorted by key and moved once along the cycles, against the stable
// sort of the trips themselves: many equal keys (which must keep their
// order), missing dates and times, and texts the keys' heads cannot tell
// apart.
TEST(FastPathsEqual, RoundTripsSortedByKeyMatchTheSortOfTrips) {
    std::mt19937_64 rng(77);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    // Texts that tie on their first 8 or 16 bytes, prefixes of each other,
    // zero and high bytes.
    const std::string times[] = {"",           "10:00:00",    "11:00:00", "12:00:00",
                                 "10:00:00.5", "10:00:00.25", "10:00",    std::string("10:00\0", 6),
                                 "\xC3"};
    const std::string symbols[] = {"SYMBOL-WITH-A-LONG-NAME-0",
                                   "SYMBOL-WITH-A-LONG-NAME-1",
                                   "SYMBOL-WITH-A-LONG-NAME-10",
                                   "NIFTY24APR22000CE",
                                   "NIFTY24APR22000C",
                                   "NIFTY24APR22000PE",
                                   "A",
                                   std::string("A\0", 2),
                                   "",
                                   "\xC3\xA9TAT",
                                   "ZZ"};
    for (size_t count : {0u, 1u, 2u, 17u, 500u, 3000u}) {
        SCOPED_TRACE(count);
        std::vector<RoundTrip> trips(count);
        for (size_t i = 0; i < count; ++i) {
            RoundTrip& t = trips[i];
            if (pick(0, 9) > 0) t.exit_date = add_days(make_date(2024, 4, 1), pick(0, 6));
            if (pick(0, 9) > 0) t.entry_date = add_days(make_date(2024, 3, 1), pick(0, 3));
            t.exit_time =
                times[static_cast<size_t>(pick(0, static_cast<int64_t>(std::size(times)) - 1))];
            t.symbol =
                symbols[static_cast<size_t>(pick(0, static_cast<int64_t>(std::size(symbols)) - 1))];
            t.entry_ref = fmt::format("CN:{}", i);  // tells equal keys apart
            t.reasons.assign(static_cast<size_t>(pick(0, 2)), "reason");
            t.fills = static_cast<int64_t>(i);
        }
        std::vector<RoundTrip> old = trips;
        before::old_sort_round_trips(old);
        sort_round_trips(trips);
        EXPECT_EQ(trips, old);
    }
}

// Flat-day charges found by the trips' exits in order, against the walk
// over every trip for every day: windows with no trip, days before every
// exit, two references to one day, trips of other accounts and segments,
// and trips without an exit.
TEST(FastPathsEqual, RoundTripsFlatDayChargesMatchTheWalkOverEveryTrip) {
    test::TempDataFolder folder;
    std::mt19937_64 rng(91);
    auto pick = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    Book book = test::make_book();
    const int64_t days = 40;
    for (int64_t day = 0; day < days; ++day) {
        if (pick(0, 2) == 0) continue;
        const std::string date = iso_date(add_days(make_date(2025, 1, 1), static_cast<int>(day)));
        const int64_t account = pick(1, 2);
        // Now and then a second reference to the same account and day.
        for (const std::string& ref : {fmt::format("flat:{}:{}", account, date),
                                       fmt::format("flat:+{}:{}:again", account, date)}) {
            if (ref.ends_with("again") && pick(0, 3) > 0) continue;
            book.db
                .execute(
                    "INSERT INTO vouchers(date,vtype,source,source_ref) "
                    "VALUES(?1,'Journal','MTM',?2)",
                    date, ref)
                .value();
            const int64_t id = book.db.last_insert_rowid();
            const Paise amount = pick(-500, 5000);
            const char* segment = pick(0, 3) == 0 ? "COMM" : "FNO";
            book.db
                .execute(
                    "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment) "
                    "VALUES(?1,(SELECT id FROM accounts WHERE code='EXP_BROKERAGE'),?2,?3)",
                    id, amount, segment)
                .value();
            book.db
                .execute(
                    "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment) "
                    "VALUES(?1,(SELECT id FROM accounts WHERE code='CAPITAL'),?2,?3)",
                    id, -amount, segment)
                .value();
        }
    }
    for (size_t count : {0u, 1u, 5u, 60u, 800u}) {
        SCOPED_TRACE(count);
        std::vector<RoundTrip> trips(count);
        for (RoundTrip& t : trips) {
            t.broker_account_id = pick(1, 3);
            const int64_t segment = pick(0, 4);
            if (segment == 1) t.segment = Segment::Fno;
            if (segment == 2) t.segment = Segment::Comm;
            if (segment == 3) t.segment = Segment::Cash;
            if (segment == 4) t.segment = Segment::Fno;
            // Exits from a few days before the first flat day to after the last.
            if (pick(0, 9) > 0) {
                t.exit_date = add_days(make_date(2025, 1, 1), static_cast<int>(pick(-3, days + 3)));
            }
            t.buy_value = pick(0, 3) == 0 ? 0 : pick(1, 1'000'000);
            t.sell_value = pick(0, 3) == 0 ? 0 : pick(1, 1'000'000);
            t.charges = pick(0, 100);
        }
        std::vector<RoundTrip> old = trips;
        ASSERT_TRUE(before::old_load_flat_day_charges(book, old));
        ASSERT_TRUE(load_flat_day_charges(book, trips));
        EXPECT_EQ(trips, old);
    }
}

}  // namespace
}  // namespace qm
