#include "engine/rebuild.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "db/account_year_totals.h"
#include "db/book.h"
#include "db/book_read_ahead.h"
#include "engine/charge_split.h"
#include "engine/contract_notes.h"
#include "engine/corporate_lots.h"
#include "engine/derivative_positions.h"
#include "engine/engine_issues.h"
#include "engine/futures_mtm.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_matching.h"
#include "engine/ledger_true_up.h"
#include "engine/ledger_vouchers.h"
#include "engine/note_posting.h"
#include "engine/opening_stages.h"
#include "engine/rebuild_fingerprint.h"
#include "engine/tbill_bid_notes.h"
#include "engine/tradebook_notes.h"
#include "engine/tradebook_true_up.h"
#include "engine/year_end_mtm.h"
#include "perf/round_trip_rebuild.h"

namespace qm {

namespace {

// Every derived row goes; manual vouchers and their lines and the raw and
// setup tables stay. The rebuild runs with foreign keys off, so each table
// is emptied in one step rather than row by row: manual vouchers and their
// lines are set aside, vouchers and lines emptied and the kept rows put back
// with their ids, which leaves the next ids where deleting the others would.
// (A book that keeps up is rebuilt with them as they are; the same rows go
// and stay, row by row where they are on.) round_trips are the round-trip
// rebuild's to clear.
constexpr std::array<std::string_view, 14> WIPE_STATEMENTS = {
    "CREATE TEMP TABLE rebuild_kept_vouchers AS SELECT * FROM vouchers WHERE source='MANUAL';",
    "CREATE TEMP TABLE rebuild_kept_lines AS SELECT * FROM voucher_lines WHERE voucher_id IN "
    "(SELECT id FROM temp.rebuild_kept_vouchers);",
    "DELETE FROM voucher_lines;",
    "DELETE FROM vouchers;",
    "INSERT INTO vouchers SELECT * FROM temp.rebuild_kept_vouchers ORDER BY id;",
    "INSERT INTO voucher_lines SELECT * FROM temp.rebuild_kept_lines ORDER BY id;",
    "DROP TABLE temp.rebuild_kept_lines;",
    "DROP TABLE temp.rebuild_kept_vouchers;",
    "DELETE FROM lots;",
    "DELETE FROM lot_sales;",
    "DELETE FROM pnl_events;",
    "DELETE FROM issues;",
    "DELETE FROM year_end_positions;",
    "DELETE FROM tb_notes;",
};

// The vouchers other than MANUAL and their lines deleted where they lie,
// in place of the first eight statements above.
constexpr std::array<std::string_view, 2> DERIVED_VOUCHERS_IN_PLACE = {
    "DELETE FROM voucher_lines WHERE voucher_id IN (SELECT id FROM vouchers WHERE "
    "source<>'MANUAL');",
    "DELETE FROM vouchers WHERE source<>'MANUAL';",
};
constexpr size_t KEPT_IN_PLACE_FROM = 8;
static_assert(WIPE_STATEMENTS[KEPT_IN_PLACE_FROM] == "DELETE FROM lots;");
static_assert(WIPE_STATEMENTS[2] == "DELETE FROM voucher_lines;");

// The vouchers, the manual ones, and whether a row is held by voucher_lines
// and by each table the statements from KEPT_IN_PLACE_FROM on empty, in
// their order.
constexpr std::string_view WIPE_COUNTS =
    "SELECT COUNT(*), IFNULL(SUM(source='MANUAL'),0), EXISTS(SELECT 1 FROM voucher_lines), "
    "EXISTS(SELECT 1 FROM lots), EXISTS(SELECT 1 FROM lot_sales), EXISTS(SELECT 1 FROM "
    "pnl_events), EXISTS(SELECT 1 FROM issues), EXISTS(SELECT 1 FROM year_end_positions), "
    "EXISTS(SELECT 1 FROM tb_notes) FROM vouchers";
static_assert(WIPE_STATEMENTS.size() - KEPT_IN_PLACE_FROM == 6);

// What the schema's foreign keys hold of what the rebuild writes, checked
// once before it commits: every voucher line's voucher and account exist.
// (Accounts the rebuild drops have no lines and no broker account, by the
// statement that drops them.) Each reads an index of the lines in order.
constexpr std::string_view LINE_WITHOUT_VOUCHER =
    "SELECT EXISTS(SELECT 1 FROM (SELECT DISTINCT voucher_id AS id FROM voucher_lines) l "
    "WHERE NOT EXISTS(SELECT 1 FROM vouchers v WHERE v.id=l.id))";
constexpr std::string_view LINE_WITHOUT_ACCOUNT =
    "WITH RECURSIVE used(id) AS (SELECT MIN(account_id) FROM voucher_lines UNION ALL "
    "SELECT (SELECT MIN(account_id) FROM voucher_lines WHERE account_id>used.id) FROM used "
    "WHERE used.id IS NOT NULL)\n"
    "SELECT EXISTS(SELECT 1 FROM used WHERE used.id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "accounts a WHERE a.id=used.id))";

constexpr std::string_view DROP_OBSOLETE_ACCOUNT =
    "DELETE FROM accounts WHERE code=?1 AND NOT EXISTS (SELECT 1 FROM voucher_lines l WHERE "
    "l.account_id=accounts.id)\n"
    "AND NOT EXISTS (SELECT 1 FROM broker_accounts b WHERE b.account_id=accounts.id)";

// The indexes of voucher_lines but those leading with voucher_id, as the
// schema holds them. The rebuild writes its lines without them and then
// indexes all lines in one sorted pass each, which costs a fraction of
// keeping them up line by line, where every line lands somewhere else in
// them. An index leading with voucher_id stays: the lines arrive in its
// order, and the wipe's cascade from vouchers looks lines up by it.
class UnindexedLines {
  public:
    static Result<UnindexedLines> read(Database& db) {
        auto rows = db.query_all<std::tuple<std::string, std::string>>(
            "SELECT m.name, m.sql FROM sqlite_master m WHERE m.type='index' AND "
            "m.tbl_name='voucher_lines' AND m.sql IS NOT NULL AND IFNULL((SELECT i.name FROM "
            "pragma_index_info(m.name) i WHERE i.seqno=0),'')<>'voucher_id' ORDER BY m.rowid");
        if (!rows) return fail(std::move(rows).error());
        UnindexedLines lines;
        for (auto& [name, sql] : *rows)
            lines.indexes_.push_back(Index{std::move(name), std::move(sql)});
        return lines;
    }

    Status drop(Database& db) {
        for (const Index& index : indexes_) {
            if (auto done = db.exec(fmt::format("DROP INDEX {};", quoted(index.name))); !done) {
                return done;
            }
        }
        return {};
    }

    // Makes them again, in their order and from their own statements.
    Status restore(Database& db) {
        for (const Index& index : indexes_) {
            if (auto done = db.exec(index.sql); !done) return done;
        }
        indexes_.clear();
        return {};
    }

  private:
    struct Index {
        std::string name;
        std::string sql;
    };

    // The name as an SQL identifier.
    static std::string quoted(std::string_view name) {
        std::string out = "\"";
        for (char c : name) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
        return out;
    }

    std::vector<Index> indexes_;
};

// The connection's page cache widened for the rebuild, which reads and
// writes most of the book in one transaction: with the default cache the
// pages it changed are spilled to the file and read back, and the index
// sorts spill to temporary files. The cache holds no more than it needs,
// and the old size is set again when the rebuild ends, either way. The
// rebuild runs the same with the default cache, only slower.
class WidePageCache {
  public:
    explicit WidePageCache(Database& db)
        : size_(db, "cache_size", REBUILD_CACHE_SIZE,
                [](int64_t now) { return now > REBUILD_CACHE_SIZE; }) {}

  private:
    // Negative: kibibytes, here 256 MiB at most.
    static constexpr int64_t REBUILD_CACHE_SIZE = -262144;
    ScopedPragma size_;
};

// Foreign keys switched off for the rebuild's transaction and on again once
// it has ended, committed or not (they cannot change inside one): emptying
// a table then takes one step, and no inserted line looks up its voucher
// and account. The rebuild checks what they would have before it commits.
// Declared before the transaction, so that it ends after it. Not for a book
// that keeps up: the rebuild then leaves them as they are.
class ForeignKeysOff {
  public:
    explicit ForeignKeysOff(Database& db) : enforced_(db, "foreign_keys", 0) {}

  private:
    ScopedPragma enforced_;
};

// The voucher of every line is looked up unless the year totals' pass saw
// them all.
Status check_line_parents(Database& db, bool every_voucher_seen) {
    for (std::string_view query : {LINE_WITHOUT_VOUCHER, LINE_WITHOUT_ACCOUNT}) {
        if (every_voucher_seen && query == LINE_WITHOUT_VOUCHER) continue;
        auto found = db.query_one<bool>(query);
        if (!found) return fail(std::move(found).error());
        // SQLite's own text for a broken foreign key.
        if (found->value_or(false)) return fail("FOREIGN KEY constraint failed");
    }
    return {};
}

// The year totals after a rebuild that kept their triggers up: summed
// afresh as the other rebuilds have them, row for row, unless there is
// neither a line nor a total (what the sums would leave). False: the
// vouchers of the lines are still to be looked up.
Result<bool> refill_kept_up_year_totals(Database& db) {
    auto any = db.query_one<bool>(
        "SELECT EXISTS(SELECT 1 FROM voucher_lines) OR EXISTS(SELECT 1 FROM account_year_totals)");
    if (!any) return fail(std::move(any).error());
    if (!any->value_or(true)) return false;
    if (auto done = suspend_account_year_totals(db); !done) return fail(std::move(done).error());
    return refill_account_year_totals_seeing_vouchers(db);
}

// Voucher lines below which a book that gets no lines of its own is
// digested on the rebuild's connection.
constexpr int64_t FEW_LINES_TO_DIGEST = 20000;

// Whether the book's voucher lines are few enough to digest on the
// rebuild's connection, by the highest line id.
Result<bool> few_manual_lines(Book& book) {
    auto highest = book.db.query_one<int64_t>("SELECT IFNULL(MAX(id),0) FROM voucher_lines");
    if (!highest) return fail(std::move(highest).error());
    return highest->value_or(0) < FEW_LINES_TO_DIGEST;
}

bool is_derivative_segment(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

// Adds the note's broker account to the day's list with the segment of its
// first derivative trade, unless the account is listed already.
void note_derivative_day(DayAccounts& day, const TradeNote& note) {
    auto trade = std::find_if(note.trades.begin(), note.trades.end(),
                              [](const NoteTrade& t) { return is_derivative_segment(t.segment); });
    if (trade == note.trades.end()) return;
    const bool listed = std::any_of(day.begin(), day.end(), [&](const DayAccount& entry) {
        return entry.broker_account_id == note.broker_account_id;
    });
    if (!listed) day.push_back(DayAccount{note.broker_account_id, trade->segment});
}

// Notes from which their charges are spread over the fills on a thread of
// their own.
constexpr size_t SPLIT_THREAD_FROM_NOTES = 256;

// What a rebuild works with, from the context on: freed once the rebuild
// has committed, on a thread of its own, as the rebuild's caller waits for
// none of it (a book's notes, lots and positions take a while to free).
struct RebuildWork {
    RebuildWork(Book& book, AccountCodeMap codes) : context(book, std::move(codes)) {}
    RebuildContext context;
    std::vector<TradeNote> notes;
    std::vector<TripFill> fills;
    // The replay reads the fills until it is taken or dropped.
    std::optional<RoundTripReplay> replay;
};

// Frees the work on a thread of its own; here, when no thread can be
// started. Nothing in it refers to the book any more.
void free_in_background(std::unique_ptr<RebuildWork> work) {
    try {
        std::thread([held = std::move(work)]() mutable { held.reset(); }).detach();
    } catch (const std::system_error&) {
        // The work went with the thread's closure, freed here.
    }
}

// Steps 9 to 11: the notes, the walk and the closing stages. Leaves the
// notes and the fills for the round trips in `work`, and their replay
// going. `match_beside`: the ledger vouchers' match is begun beside the
// walk, else made where they are posted (for a book that keeps up, which
// has no broker ledger to match, sooner than a thread starts).
Status post_notes_and_close(RebuildWork& work, const RebuildStages& stages, UnindexedLines& lines,
                            bool match_beside) {
    RebuildContext& context = work.context;
    std::vector<TripFill>& fills = work.fills;
    std::optional<RoundTripReplay>& replay = work.replay;
    auto loaded = stages.load_contract_notes(context);
    if (!loaded) return fail(std::move(loaded).error());
    work.notes = std::move(*loaded);
    std::vector<TradeNote>* notes = &work.notes;
    if (stages.prepare_ledger_match) stages.prepare_ledger_match(context, *notes);
    auto tradebook_notes = stages.build_tradebook_notes(context, *notes);
    if (!tradebook_notes) return fail(std::move(tradebook_notes).error());
    std::move(tradebook_notes->begin(), tradebook_notes->end(), std::back_inserter(*notes));
    auto bid_notes = stages.build_tbill_bid_notes(context);
    if (!bid_notes) return fail(std::move(bid_notes).error());
    std::move(bid_notes->begin(), bid_notes->end(), std::back_inserter(*notes));
    sort_notes_by_date(*notes);
    if (auto flagged = stages.flag_taken_tradebook_notes(context, *notes); !flagged) {
        return fail(std::move(flagged).error());
    }
    // The ledger vouchers' match, begun beside the walk, reads the notes:
    // it is done with them on every way out.
    struct MatchDone {
        RebuildContext& context;
        ~MatchDone() { context.ledger_match_ahead.reset(); }
    } match_done{context};
    if (stages.start_ledger_match && match_beside) stages.start_ledger_match(context, *notes);
    // The notes' charges spread over their fills beside the walk, which
    // reads the notes as they stand and needs no fills; a few notes' here.
    std::future<std::vector<TripFill>> split;
    const auto split_notes = [&stages, notes] { return stages.split_note_charges(*notes); };
    if (notes->size() >= SPLIT_THREAD_FROM_NOTES) {
        try {
            split = std::async(std::launch::async, split_notes);
        } catch (const std::system_error&) {
            // Split here, before the walk.
        }
    }
    if (!split.valid()) fills = split_notes();

    // The note walk. The flat-day check of a date runs once, when the walk
    // leaves the date. The rows its postings derive are written many at a
    // time, all of them by the walk's end.
    if (stages.hand_on_rows) context.posting_rows.set_hand_on_limit(*stages.hand_on_rows);
    context.posting_rows.defer();
    // Lots are held until their last unit goes only where the foreign keys
    // are off, as the rebuild has them: a lot may then be written after
    // its sales.
    if (stages.hold_open_lots) {
        auto enforced = context.book.db.query_one<int64_t>("PRAGMA foreign_keys");
        if (!enforced) return fail(std::move(enforced).error());
        context.posting_rows.hold_open_lots(enforced->value_or(1) == 0);
    }
    std::optional<Date> previous_date;
    DayAccounts day;
    for (const TradeNote& note : *notes) {
        if (previous_date && *previous_date != note.trade_date) {
            auto marked = stages.mark_fno_flat_days(context, *previous_date, std::move(day));
            if (!marked) return fail(std::move(marked).error());
            day = DayAccounts{};
        }
        if (auto done = stages.record_year_end_positions(context, note.trade_date); !done) {
            return fail(std::move(done).error());
        }
        if (auto done = stages.apply_corporate_actions_until(context, note.trade_date); !done) {
            return fail(std::move(done).error());
        }
        if (auto done = stages.post_note(context, note); !done) {
            return fail(std::move(done).error());
        }
        note_derivative_day(day, note);
        previous_date = note.trade_date;
    }
    if (previous_date) {
        auto marked = stages.mark_fno_flat_days(context, *previous_date, std::move(day));
        if (!marked) return fail(std::move(marked).error());
    }
    if (auto written = context.posting_rows.stop_deferring(context.book); !written) {
        return fail(std::move(written).error());
    }
    if (split.valid()) fills = split.get();
    // The fills replayed into round trips beside the closing stages. Not
    // before the walk: it refuses the amounts the replay cannot sum.
    auto started = stages.start_round_trips(context.book, fills);
    if (!started) return fail(std::move(started).error());
    replay.emplace(std::move(*started));

    // Closing stages. Today is read afresh for each stage that needs it.
    if (auto done = stages.record_year_end_positions(context, today_local_date()); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = stages.warn_sales_without_holdings(context); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = stages.apply_corporate_actions_until(context, today_local_date()); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = stages.record_expired_positions(context); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = stages.post_ledger_vouchers(context, *notes); !done) {
        return fail(std::move(done).error());
    }
    for (const auto* stage :
         {&stages.post_year_end_positions, &stages.post_futures_mtm_per_ledger}) {
        if (auto done = (*stage)(context); !done) return fail(std::move(done).error());
    }
    // The true-up and the opening checks sum lines by account.
    if (auto done = lines.restore(context.book.db); !done) return fail(std::move(done).error());
    for (const auto* stage : {&stages.true_up_to_broker_ledger, &stages.report_open_derivatives,
                              &stages.warn_ledger_opening_mismatches}) {
        if (auto done = (*stage)(context); !done) return fail(std::move(done).error());
    }
    return {};
}

}  // namespace

Status wipe_derived_rows(Book& book) {
    // Where most vouchers are manual (a book kept by hand, a merge's member
    // with little imported) setting them aside and back costs more than
    // finding the few others: those are deleted where they lie. Either way
    // the same rows stay, with their ids.
    int64_t all = 0;
    int64_t manual = 0;
    // An empty table is left alone: emptying it whole writes its pages all
    // the same.
    std::array<bool, WIPE_STATEMENTS.size()> holds_rows;
    holds_rows.fill(true);
    {
        auto counts = book.db.prepare_cached(WIPE_COUNTS);
        if (!counts) return fail(std::move(counts).error());
        if (counts->step()) {
            all = counts->column_int64(0);
            manual = counts->column_int64(1);
            holds_rows[2] = counts->column_int64(2) != 0;
            for (size_t k = KEPT_IN_PLACE_FROM; k < WIPE_STATEMENTS.size(); ++k) {
                const int column = static_cast<int>(k - KEPT_IN_PLACE_FROM) + 3;
                holds_rows[k] = counts->column_int64(column) != 0;
            }
        }
        if (auto status = counts->status(); !status) return status;
    }
    const bool mostly_manual = manual > 0 && manual >= all - manual;
    const size_t first = mostly_manual || all == 0 ? KEPT_IN_PLACE_FROM : 0;
    // The deletes are kept compiled from one rebuild to the next; the
    // statements of the temporary tables, made and dropped each time, are
    // not.
    const auto run = [&book](std::string_view statement, bool kept) -> Status {
        if (!kept) return book.db.exec(statement);
        if (auto done = book.db.execute(statement); !done) return fail(std::move(done).error());
        return {};
    };
    if (all == 0) {
        // No voucher to keep or delete: every line goes, as setting none
        // aside would have it.
        if (holds_rows[2]) {
            if (auto wiped = run(WIPE_STATEMENTS[2], true); !wiped) return wiped;
        }
    } else if (mostly_manual) {
        for (std::string_view statement : DERIVED_VOUCHERS_IN_PLACE) {
            if (auto wiped = run(statement, true); !wiped) return wiped;
        }
    }
    for (size_t k = first; k < WIPE_STATEMENTS.size(); ++k) {
        if (k >= KEPT_IN_PLACE_FROM && !holds_rows[k]) continue;
        if (auto wiped = run(WIPE_STATEMENTS[k], k >= KEPT_IN_PLACE_FROM); !wiped) return wiped;
    }
    return {};
}

Result<bool> book_without_postings(Book& book) {
    auto none = book.db.query_one<bool>(
        "SELECT NOT EXISTS(SELECT 1 FROM vouchers WHERE source<>'MANUAL') AND NOT EXISTS(SELECT 1 "
        "FROM opening_lots) AND NOT EXISTS(SELECT 1 FROM tradebook) AND NOT EXISTS(SELECT 1 FROM "
        "contract_notes) AND NOT EXISTS(SELECT 1 FROM broker_ledger)");
    if (!none) return fail(std::move(none).error());
    return none->value_or(false);
}

RebuildStages default_rebuild_stages() {
    RebuildStages stages;
    stages.wipe_derived_rows = wipe_derived_rows;
    stages.load_corporate_actions = load_corporate_actions;
    stages.post_opening_share_holdings = post_opening_share_holdings;
    stages.post_opening_broker_balances = post_opening_broker_balances;
    stages.load_ledger_date_ranges = load_ledger_date_ranges;
    stages.collect_mf_ledger_entries = collect_mf_ledger_entries;
    stages.load_symbol_isin_map = load_symbol_isin_map;
    stages.load_ledger_lines = load_ledger_lines;
    stages.load_contract_notes = load_contract_notes;
    stages.prepare_ledger_match = prepare_ledger_match_prefix;
    stages.build_tradebook_notes = build_tradebook_notes;
    stages.build_tbill_bid_notes = build_tbill_bid_notes;
    stages.flag_taken_tradebook_notes = flag_taken_tradebook_notes;
    stages.start_ledger_match = start_ledger_match_ahead;
    stages.split_note_charges = split_note_charges;
    stages.mark_fno_flat_days = mark_fno_flat_days;
    stages.record_year_end_positions = record_year_end_positions;
    stages.apply_corporate_actions_until = apply_corporate_actions_until;
    stages.post_note = post_note;
    stages.warn_sales_without_holdings = warn_sales_without_holdings;
    stages.record_expired_positions = record_expired_positions;
    stages.post_ledger_vouchers = post_ledger_vouchers;
    stages.post_year_end_positions = post_year_end_positions;
    stages.post_futures_mtm_per_ledger = post_futures_mtm_per_ledger;
    stages.true_up_to_broker_ledger = true_up_to_broker_ledger;
    stages.report_open_derivatives = report_open_derivatives;
    stages.warn_ledger_opening_mismatches = warn_ledger_opening_mismatches;
    stages.start_round_trips = RoundTripReplay::start;
    stages.writes_few_lines = book_without_postings;
    stages.rebuild_round_trips = [](Book& book, const std::vector<TripFill>&,
                                    RoundTripReplay& replay) {
        return store_replayed_round_trips(book, replay);
    };
    return stages;
}

Result<RebuildSummary> rebuild_books(Book& book) {
    static const RebuildStages stages = default_rebuild_stages();
    return rebuild_books_with_stages(book, stages);
}

namespace {

Result<bool> writes_few_lines(Book& book, const RebuildStages& stages) {
    return stages.writes_few_lines ? stages.writes_few_lines(book) : Result<bool>(false);
}

// The rebuild in one transaction of its own, begun here. `keys_as_they_are`:
// foreign keys were left as the connection has them, for a book that keeps
// up; nullopt when it no longer does once the transaction holds the book's
// write lock (rows to post were committed between the look and the lock),
// with nothing written.
Result<std::optional<RebuildSummary>> rebuild_in_transaction(Book& book,
                                                             const RebuildStages& stages,
                                                             Date ran_for, bool keys_as_they_are) {
    // Every early return below drops the transaction uncommitted, which
    // rolls back everything the rebuild wrote. It takes the book's write
    // lock at once, so that nothing is committed while the connections that
    // read ahead open: they all see what this one sees of the tables read.
    auto tx = book.db.begin(true);
    if (!tx) return fail(std::move(tx).error());
    // The year totals are summed afresh before the commit, not line by line,
    // and the lines indexed in one pass, unless there are next to no lines.
    auto few_lines = writes_few_lines(book, stages);
    if (!few_lines) return fail(std::move(few_lines).error());
    const bool kept_up = *few_lines;
    if (keys_as_they_are && !kept_up) return std::nullopt;
    // Read beside the wipe and the loaders, each on a connection of its own,
    // unless there is next to nothing to read: the stages then read it.
    std::shared_ptr<TradebookRowsPrefetch> tradebook_rows;
    std::shared_ptr<BookReadAhead<std::vector<LedgerLine>>> ledger_lines;
    std::shared_ptr<BookReadAhead<ContractExpiries>> contract_expiries;
    std::shared_ptr<BookReadAhead<ReadContractNotes>> contract_notes;
    if (!kept_up) {
        tradebook_rows = TradebookRowsPrefetch::start(book);
        ledger_lines =
            BookReadAhead<std::vector<LedgerLine>>::start(book, read_broker_ledger_lines);
        contract_expiries = BookReadAhead<ContractExpiries>::start(book, read_contract_expiries);
        contract_notes = BookReadAhead<ReadContractNotes>::start(book, read_contract_notes_ahead);
    }
    // The fingerprint's digest of what the rebuild reads, read beside it
    // (a small book's at the end).
    std::optional<InputsDigestAhead> inputs;
    if (stages.take_fingerprint) {
        auto small = kept_up ? few_manual_lines(book) : Result<bool>(false);
        if (!small) return fail(std::move(small).error());
        inputs.emplace(*small ? InputsDigestAhead::at_finish()
                              : InputsDigestAhead::start(book, kept_up));
    }

    if (!kept_up) {
        if (auto done = suspend_account_year_totals(book.db); !done)
            return fail(std::move(done).error());
    }
    auto lines = kept_up ? Result<UnindexedLines>(UnindexedLines{}) : UnindexedLines::read(book.db);
    if (!lines) return fail(std::move(lines).error());
    if (auto dropped = lines->drop(book.db); !dropped) return fail(std::move(dropped).error());
    if (auto wiped = stages.wipe_derived_rows(book); !wiped) return fail(std::move(wiped).error());
    for (std::string_view code : OBSOLETE_EXPENSE_CODES) {
        if (auto dropped = book.db.execute(DROP_OBSOLETE_ACCOUNT, code); !dropped) {
            return fail(std::move(dropped).error());
        }
    }

    auto codes = build_account_code_map(book);
    if (!codes) return fail(std::move(codes).error());
    auto work = std::make_unique<RebuildWork>(book, std::move(*codes));
    RebuildContext& context = work->context;
    context.tradebook_rows = std::move(tradebook_rows);
    context.ledger_lines = std::move(ledger_lines);
    context.contract_expiries = std::move(contract_expiries);
    context.contract_notes = std::move(contract_notes);
    auto actions = stages.load_corporate_actions(book);
    if (!actions) return fail(std::move(actions).error());
    context.corporate_actions = std::move(*actions);
    // Actions dropped for a ratio that is not above zero are named once, so
    // the user sees why they were not applied.
    if (auto warned = warn_unusable_corporate_actions(context); !warned) {
        return fail(std::move(warned).error());
    }

    const std::array<const std::function<Status(RebuildContext&)>*, 6> opening_and_loaders = {
        &stages.post_opening_share_holdings, &stages.post_opening_broker_balances,
        &stages.load_ledger_date_ranges,     &stages.collect_mf_ledger_entries,
        &stages.load_symbol_isin_map,        &stages.load_ledger_lines,
    };
    for (const auto* stage : opening_and_loaders) {
        if (auto done = (*stage)(context); !done) return fail(std::move(done).error());
    }

    if (auto done = post_notes_and_close(*work, stages, *lines, !kept_up); !done) {
        return fail(std::move(done).error());
    }
    // Their connections read no longer, so that the commit need not wait
    // for them (a stage put in place of one may leave its rows unread).
    context.tradebook_rows.reset();
    context.ledger_lines.reset();
    context.contract_expiries.reset();
    context.contract_notes.reset();
    if (auto done = stages.rebuild_round_trips(book, work->fills, *work->replay); !done) {
        return fail(std::move(done).error());
    }

    auto before = count_vouchers_before(book, iso_date(context.books_start));
    if (!before) return fail(std::move(before).error());
    if (*before > 0) {
        auto warned = warn_issue(
            context, std::nullopt,
            fmt::format("{} vouchers are dated before the books start ({}). Set 'Books begin "
                        "from' to the start of your earliest financial year on the Opening "
                        "balances entry screen.",
                        *before, format_date(context.books_start, "%d-%m-%Y")));
        if (!warned) return fail(std::move(warned).error());
    }

    auto every_voucher = kept_up ? refill_kept_up_year_totals(book.db)
                                 : refill_account_year_totals_seeing_vouchers(book.db);
    if (!every_voucher) return fail(std::move(every_voucher).error());
    if (auto checked = check_line_parents(book.db, *every_voucher); !checked) {
        return fail(std::move(checked).error());
    }
    const RebuildSummary summary{context.vouchers_posted, context.warnings_raised};
    // A rebuild that ran over midnight may have read two dates: it claims
    // neither, and the next open rebuilds.
    const Status kept = inputs && today_local_date() == ran_for
                            ? store_rebuild_fingerprint(book, ran_for, summary, *inputs)
                            : forget_rebuild_fingerprint(book);
    if (!kept) return fail(kept.error());
    if (auto committed = commit_book_transaction(std::move(*tx)); !committed) {
        return fail(std::move(committed).error());
    }
    // A small book's work is freed sooner than a thread starts.
    if (kept_up) {
        work.reset();
    } else {
        free_in_background(std::move(work));
    }
    return summary;
}

}  // namespace

Result<RebuildSummary> rebuild_books_with_stages(Book& book, const RebuildStages& stages) {
    // The date the rows are for: those that depend on today (open positions,
    // year ends, expiries) read it again as they go.
    const Date ran_for = today_local_date();
    const WidePageCache cache(book.db);
    // A book that keeps up is rebuilt with foreign keys as they are: it
    // writes next to nothing, and switching them costs more than they do,
    // as it has the connection compile every statement it keeps afresh.
    // They cannot change inside the transaction, so this is looked at before
    // it begins, and again inside it.
    auto few_lines = writes_few_lines(book, stages);
    if (!few_lines) return fail(std::move(few_lines).error());
    if (*few_lines) {
        auto rebuilt = rebuild_in_transaction(book, stages, ran_for, true);
        if (!rebuilt) return fail(std::move(rebuilt).error());
        if (*rebuilt) return **rebuilt;
    }
    const ForeignKeysOff foreign_keys(book.db);
    auto rebuilt = rebuild_in_transaction(book, stages, ran_for, false);
    if (!rebuilt) return fail(std::move(rebuilt).error());
    return **rebuilt;
}

}  // namespace qm
