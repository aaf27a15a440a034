// The trade-book note stage against the copy of it kept from before its
// rows were read once into views, grouped in place and priced on several
// threads: whole rebuilds of a table of generated books give the very same
// notes, every field of them, and the very same tables, tb_notes and the
// issues included.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/book.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_notes.h"
#include "engine/tradebook_stage_legacy.h"
#include "gsec/tbill.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Every field of the notes, one text per note, charge and trade.
std::vector<std::string> note_fields(const std::vector<TradeNote>& notes) {
    std::vector<std::string> out;
    for (const TradeNote& n : notes) {
        out.push_back(fmt::format("note {}|{}|{}|{}|{}|{}|{}", n.broker_label, n.note_number,
                                  n.source_id, n.broker_account_id, n.ledger_account_id,
                                  iso_date(n.trade_date), static_cast<int>(n.kind)));
        for (const NoteCharge& c : n.charges) {
            out.push_back(fmt::format("  charge {}|{}|{}", segment_code(c.segment),
                                      static_cast<int>(c.head), c.amount));
        }
        for (const NoteTrade& t : n.trades) {
            out.push_back(fmt::format("  trade {}|{}|{}|{}|{}|{}|{}|{}", t.symbol, t.isin,
                                      t.trade_time, t.qty, t.brokerage.to_string(), t.net_total,
                                      t.side, segment_code(t.segment)));
        }
    }
    return out;
}

// What a run of the stage leaves: its notes, every table, and the
// treasury-bill bids' quantities it hands out.
struct StageRun {
    std::vector<std::string> notes;
    test::TableDump tables;
    std::vector<std::optional<int64_t>> bid_quantities;
};

template <typename Stage>
StageRun run_stage(RebuildContext& context, const std::vector<TradeNote>& contract_notes,
                   Stage stage, std::vector<TradeNote>* kept = nullptr) {
    auto notes = test::must(stage(context, contract_notes), "trade-book stage");
    StageRun run;
    run.notes = note_fields(notes);
    run.tables = test::dump_tables(context.book);
    for (const TbillBid& bid : context.tbill_bids) run.bid_quantities.push_back(bid.qty);
    if (kept != nullptr) *kept = std::move(notes);
    return run;
}

using Stage =
    std::function<Result<std::vector<TradeNote>>(RebuildContext&, const std::vector<TradeNote>&)>;

// The stage on the rebuild's connection alone, its context's prefetch set
// aside (and put back after).
Result<std::vector<TradeNote>> stage_without_prefetch(
    RebuildContext& context, const std::vector<TradeNote>& contract_notes) {
    const auto prefetch = std::exchange(context.tradebook_rows, nullptr);
    auto notes = build_tradebook_notes(context, contract_notes);
    context.tradebook_rows = prefetch;
    return notes;
}

// A rebuild whose trade-book stage runs the `first` stage (the old one
// unless given), inside a savepoint rolled back after it with the context's
// state it touches put back, and then the new one, whose notes the rebuild
// goes on with. `grouped_ahead` tells whether the new one took the groups
// worked out ahead.
std::pair<StageRun, StageRun> rebuild_through_both(
    Book& book, Stage first = legacy_tb::build_tradebook_notes, bool* grouped_ahead = nullptr,
    RebuildStages stages = default_rebuild_stages()) {
    auto runs = std::make_shared<std::pair<StageRun, StageRun>>();
    stages.build_tradebook_notes =
        [runs, first, grouped_ahead](
            RebuildContext& context,
            const std::vector<TradeNote>& contract_notes) -> Result<std::vector<TradeNote>> {
        const std::vector<TbillBid> bids = context.tbill_bids;
        const auto tbill_isins = context.tbill_isins;
        const auto expiry_cache = context.expiry_cache;
        const uint64_t warnings = context.warnings_raised;
        const auto exec = [&](std::string_view sql) {
            if (auto done = context.book.db.exec(sql); !done)
                throw std::runtime_error(done.error());
        };
        exec("SAVEPOINT old_stage");
        runs->first = run_stage(context, contract_notes, first);
        exec("ROLLBACK TO old_stage");
        exec("RELEASE old_stage");
        context.tbill_bids = bids;
        context.tbill_isins = tbill_isins;
        context.expiry_cache = expiry_cache;
        context.warnings_raised = warnings;
        std::vector<TradeNote> notes;
        const auto prefetch = context.tradebook_rows;
        runs->second = run_stage(context, contract_notes, build_tradebook_notes, &notes);
        if (grouped_ahead != nullptr) *grouped_ahead = prefetch && prefetch->grouped_ahead();
        return notes;
    };
    test::must(rebuild_books_with_stages(book, stages), "rebuild");
    return std::move(*runs);
}

// Rows of the kinds the fixture kit does not write, over its accounts and
// years: mutual funds, commodities, off-market transfers, treasury bills,
// auctions and reversals, physical deliveries of expiring share futures,
// index options left open to expire, several ISINs of a symbol and charge
// overrides of some days.
void merge_odd_rows(Book& book, const test::FiveYearBook& kit) {
    std::mt19937_64 random(424242);
    const auto pick = [&](int64_t low, int64_t high) {
        return low + static_cast<int64_t>(random() % static_cast<uint64_t>(high - low + 1));
    };
    int serial = 0;
    const auto add = [&](int64_t account, Date day, const char* segment, const char* exchange,
                         const std::string& symbol, const std::string& isin,
                         std::optional<Date> expiry, bool buy, int64_t qty,
                         const std::string& price, const std::string& trade_id, bool off_market) {
        ++serial;
        test::must(
            book.db.execute(
                "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,symbol,isin,"
                "expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
                "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                account, iso_date(day), segment, exchange, symbol, isin,
                expiry ? std::optional(iso_date(*expiry)) : std::nullopt, buy ? "B" : "S", qty,
                price, trade_id.empty() ? fmt::format("X{}", serial) : trade_id,
                fmt::format("OX{}", serial / 3),
                fmt::format("{:02}:{:02}:{:02}", pick(9, 15), pick(0, 59), pick(0, 59)),
                int64_t{off_market ? 1 : 0}),
            "odd trade-book row");
    };
    for (int n = 0; n < 160; ++n) {
        const int64_t account =
            kit.accounts[static_cast<size_t>(n) % kit.accounts.size()].broker_account_id;
        const Date day = add_days(kit.first_year_start, static_cast<int>(pick(0, 5 * 365 - 10)));
        switch (n % 8) {
            case 0:
                add(account, day, "MF", "BSE", fmt::format("FUND{}", n % 5),
                    fmt::format("INF{:09}", n % 5), std::nullopt, pick(0, 1) == 0,
                    pick(1000, 90000), "23.4567", "", false);
                break;
            case 1:
                add(account, day, "COMM", "MCX", "CRUDEOIL24MARFUT", "", day, pick(0, 1) == 0,
                    pick(1, 5), "6500.5", "", false);
                break;
            case 2:
                add(account, day, "CASH", "NSE", fmt::format("SYM{}", n % 7), "", std::nullopt,
                    pick(0, 1) == 0, pick(1, 50), "101.25", "", true);
                break;
            case 3: {
                const bool off_market = pick(0, 1) == 0;
                add(account, day, "CASH", "NSE", "182D010125", "", std::nullopt, true, 100, "98.5",
                    "", off_market);
                // The ledger's bid for some of the transfers, which then
                // make no note.
                if (off_market && n % 16 == 3) {
                    test::must(book.db.execute(
                                   "INSERT INTO broker_ledger(broker_account_id,line_no,date,"
                                   "particulars,cost_center,vtype,debit,credit,balance,is_opening,"
                                   "source_file) VALUES(?1,?2,?3,'T-Bill bid 182D010125','NSE-"
                                   "CASH','Journal',985000,0,0,0,'bids.csv')",
                                   account, int64_t{900000 + n}, iso_date(add_days(day, -2))),
                               "bid line");
                }
                break;
            }
            case 4:
                add(account, day, "CASH", "NSE", fmt::format("SYM{}#", n % 7), "", std::nullopt,
                    pick(0, 1) == 0, pick(1, 20), "55", n % 16 == 4 ? "REVERSAL" : "AUCTION1",
                    false);
                break;
            case 5: {
                // A share future held to expiry and the delivery of its share.
                const std::string share = fmt::format("SHR{}", n % 3);
                add(account, day, "FNO", "NFO", share + "24DECFUT", "", add_days(day, 3), true, 500,
                    "1200", "", false);
                add(account, add_days(day, 3), "CASH", "NSE", share, fmt::format("INE{:09}", n % 3),
                    std::nullopt, true, 500, "1210", "DEVOLVED", false);
                break;
            }
            case 6:
                add(account, day, "FNO", "NFO", fmt::format("NIFTY24D18{}CE", 22000 + 50 * n), "",
                    add_days(day, 2), pick(0, 1) == 0, 75, "12.5", "", false);
                break;
            default:
                // Two ISINs of one symbol, on the market and with the INF prefix.
                add(account, day, "CASH", "BSE", "DUAL",
                    n % 16 == 7 ? "INE000D01011" : "INF000D01011", std::nullopt, pick(0, 1) == 0,
                    pick(1, 9), "10.05", "", false);
                break;
        }
        if (n % 10 == 0) {
            test::must(book.db.execute("INSERT OR REPLACE INTO charge_overrides(broker_account_id,"
                                       "trade_date,segment,head,amount) VALUES(?1,?2,'CASH',?3,?4)",
                                       account, iso_date(day), n % 20 == 0 ? "BROKERAGE" : "STT",
                                       pick(0, 5000)),
                       "charge override");
        }
    }
}

// Rows that do not read or parse, over the kit's first account, which the
// stage passes over, and one whose date reads but is not in the storage
// form, which makes the rows sort by their date texts.
void merge_damaged_rows(Book& book, const test::FiveYearBook& kit) {
    const int64_t account = kit.accounts.front().broker_account_id;
    const std::string day = iso_date(add_days(kit.last_year_start, 10));
    struct Damage {
        const char* column;  // the column given another value
        const char* value;   // an SQL expression
    };
    const Damage damages[] = {
        {"qty", "'ten'"},
        {"qty", "2.5"},
        {"price", "X'3130'"},
        {"price", "'abc'"},
        {"exec_time", "X'3039'"},
        {"symbol", "X'41'"},
        {"expiry", "'2024-02-30'"},
        {"expiry", "X'00'"},
        {"trade_date", "'05/03/2024'"},
        {"trade_date", "'2024-6-5'"},
        {"segment", "'BOGUS'"},
        {"side", "''"},
        {"off_market", "'yes'"},
        {"broker_account_id", "'x'"},
        {"broker_account_id", "999999"},
        {"exchange", "'phy'"},
        {"trade_id", "'reversal'"},
    };
    test::must(book.db.execute("PRAGMA foreign_keys=OFF"), "foreign keys off");
    int serial = 0;
    for (const Damage& damage : damages) {
        ++serial;
        std::string values[] = {std::to_string(account),
                                "'" + day + "'",
                                "'CASH'",
                                "'NSE'",
                                "'DMG'",
                                "'INE999A01011'",
                                "NULL",
                                "'B'",
                                "3",
                                "'41.5'",
                                fmt::format("'D{}'", serial),
                                fmt::format("'OD{}'", serial),
                                "'10:11:12'",
                                "0"};
        const char* columns[] = {"broker_account_id",
                                 "trade_date",
                                 "segment",
                                 "exchange",
                                 "symbol",
                                 "isin",
                                 "expiry",
                                 "side",
                                 "qty",
                                 "price",
                                 "trade_id",
                                 "order_id",
                                 "exec_time",
                                 "off_market"};
        for (size_t c = 0; c < std::size(columns); ++c) {
            if (std::string_view(columns[c]) == damage.column) values[c] = damage.value;
        }
        test::must(book.db.execute(fmt::format(
                       "INSERT INTO tradebook(broker_account_id,trade_date,segment,exchange,"
                       "symbol,isin,expiry,side,qty,price,trade_id,order_id,exec_time,off_market) "
                       "VALUES({})",
                       fmt::join(values, ","))),
                   "damaged trade-book row");
    }
    test::must(book.db.execute("PRAGMA foreign_keys=ON"), "foreign keys on");
}

struct GeneratedBook {
    const char* name;
    int64_t tradebook_rows = 0;
    int64_t contract_notes = 0;
    int64_t ledger_lines = 0;
    bool one_year = false;      // the trade book of one financial year only
    bool odd_rows = false;      // merge_odd_rows into it
    bool damaged_rows = false;  // merge_damaged_rows into it
};

constexpr GeneratedBook BOOKS[] = {
    {"empty", 0, 0, 0},
    {"one year", 1500, 30, 150, true},
    {"five years", 900, 40, 200},
    {"merged", 900, 40, 200, false, true},
    {"damaged", 900, 40, 200, false, true, true},
};

Book generated_book(const GeneratedBook& shape) {
    NewAccountRequest request = test::five_year_book_request();
    request.name = shape.name;
    Book book = test::make_book(request);
    if (shape.tradebook_rows == 0) return book;
    test::FiveYearBookShape kit_shape;
    kit_shape.tradebook_rows = shape.tradebook_rows;
    kit_shape.contract_notes = shape.contract_notes;
    kit_shape.ledger_lines = shape.ledger_lines;
    const test::FiveYearBook kit = test::write_five_year_book(book, kit_shape);
    if (shape.one_year) {
        test::must(book.db.execute("DELETE FROM tradebook WHERE trade_date<?1 OR trade_date>=?2",
                                   iso_date(kit.last_year_start),
                                   iso_date(add_days(kit.last_year_start, 365))),
                   "one year");
    }
    if (shape.odd_rows) merge_odd_rows(book, kit);
    if (shape.damaged_rows) merge_damaged_rows(book, kit);
    return book;
}

TEST(FastPathsEqual, TradeBookStageGivesTheNotesAndTablesOfTheOldOne) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        const auto [old_run, new_run] = rebuild_through_both(book);
        EXPECT_EQ(new_run.notes, old_run.notes);
        EXPECT_EQ(new_run.tables, old_run.tables);
        EXPECT_EQ(new_run.bid_quantities, old_run.bid_quantities);
        if (shape.tradebook_rows > 0) {
            EXPECT_GT(old_run.notes.size(), 100u);
            EXPECT_FALSE(old_run.tables.at("tb_notes").empty());
        }
        if (shape.odd_rows) {
            // The odd rows reach the notes and issues they are there for.
            const auto any_note = [&](std::string_view text) {
                return std::any_of(
                    old_run.notes.begin(), old_run.notes.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; });
            };
            EXPECT_TRUE(any_note("|Mutual funds "));
            EXPECT_TRUE(any_note("|Off-market "));
            EXPECT_TRUE(any_note(" COMM|"));
            const auto& issues = old_run.tables.at("issues");
            EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const std::string& row) {
                return row.find("settled by delivery") != std::string::npos;
            }));
        }
    }
}

// The groups worked out on the read-ahead thread make the notes, tables
// and bids' quantities the stage makes on the rebuild's connection alone.
TEST(FastPathsEqual, TradeBookNotesGroupedAheadEqualThoseGroupedOnTheRebuildsThread) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        bool grouped_ahead = false;
        const auto [alone, ahead] =
            rebuild_through_both(book, stage_without_prefetch, &grouped_ahead);
        // A book with next to nothing in it is rebuilt without read-ahead.
        EXPECT_EQ(grouped_ahead, shape.tradebook_rows > 0);
        EXPECT_EQ(ahead.notes, alone.notes);
        EXPECT_EQ(ahead.tables, alone.tables);
        EXPECT_EQ(ahead.bid_quantities, alone.bid_quantities);
        if (shape.odd_rows) {
            // Some transfers went to the ledger's bids, some made notes.
            EXPECT_TRUE(std::any_of(alone.bid_quantities.begin(), alone.bid_quantities.end(),
                                    [](const std::optional<int64_t>& q) { return q == 100; }));
            const auto& issues = alone.tables.at("issues");
            EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [](const std::string& row) {
                return row.find("settled by delivery") != std::string::npos;
            }));
        }
    }
}

// A today other than the one the groups were worked out for, or bills'
// ISINs other than the context's, leave the work to the rebuild's
// connection, which makes the notes it makes without a prefetch.
TEST(FastPathsEqual, TradeBookGroupsWorkedOutForAnotherDayOrOtherBillsAreNotTaken) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    const GeneratedBook& shape = BOOKS[3];  // merged
    Book book = generated_book(shape);
    struct Case {
        const char* name;
        bool other_day;
    };
    for (const Case& c : {Case{"other day", true}, Case{"other bills", false}}) {
        SCOPED_TRACE(c.name);
        // The change comes once the groups are being worked out: both runs
        // of the stage see it.
        RebuildStages stages = default_rebuild_stages();
        stages.load_symbol_isin_map = [&](RebuildContext& context) -> Status {
            auto loaded = load_symbol_isin_map(context);
            if (c.other_day) {
                set_today_for_testing(make_date(2025, 7, 1));
            } else {
                context.tbill_isins[normalise_gsec_symbol("182D010125")] = "IN0020249999";
            }
            return loaded;
        };
        bool grouped_ahead = true;
        const auto [alone, offered] =
            rebuild_through_both(book, stage_without_prefetch, &grouped_ahead, stages);
        set_today_for_testing(make_date(2025, 6, 30));
        EXPECT_FALSE(grouped_ahead);
        EXPECT_EQ(offered.notes, alone.notes);
        EXPECT_EQ(offered.tables, alone.tables);
        EXPECT_EQ(offered.bid_quantities, alone.bid_quantities);
    }
}

// Whole rebuilds with the groups worked out ahead leave every table as
// rebuilds that work them out on the rebuild's connection.
TEST(FastPathsEqual, RebuildsGroupingTheTradeBookAheadLeaveTheTablesOfTheOthers) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    RebuildStages alone = default_rebuild_stages();
    alone.build_tradebook_notes = stage_without_prefetch;
    for (const GeneratedBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        Book book = generated_book(shape);
        const RebuildSummary summary = rebuild_books_with_stages(book, alone).value();
        const test::TableDump reference = test::dump_tables(book);
        EXPECT_EQ(rebuild_books(book).value(), summary);
        EXPECT_EQ(test::dump_tables(book), reference);
    }
}

}  // namespace
}  // namespace qm
