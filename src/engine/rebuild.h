// rebuild_books: the one operation that recomputes everything a book
// derives from its raw tables, in one transaction. Either all of it is
// committed or nothing is: on any error the book keeps its previous derived
// data, issues included.
//
// Order of the steps:
//   1. begin the transaction
//   2. wipe the derived tables (the lines of vouchers other than MANUAL, then
//      those vouchers, lots, lot_sales,
//      pnl_events, issues, year_end_positions, tb_notes); the indexes of
//      voucher_lines not led by voucher_id are dropped before it and made
//      again before the closing stages that sum lines by account (the
//      true-up); the page cache is widened for the rebuild, and foreign
//      keys are off for its transaction and checked before the commit
//   3. drop obsolete expense accounts nothing refers to
//   4. resolve the system accounts (AccountCodeMap)
//   5. the context, with the corporate actions
//   6. opening share holdings; 7. opening balances with brokers
//   8. the broker-ledger loaders
//   9. contract notes, trade-book notes, T-bill bid notes, date order,
//      trade-book true-up, charge split into fills
//  10. the note walk, date by date
//  11. the closing stages
//  12. round trips
//  13. the warning about vouchers before the books' start
//  14. commit
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "charges/trade_note.h"
#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "engine/rebuild_context.h"
#include "perf/round_trip_rebuild.h"
#include "perf/trip_fill.h"
#include "result.h"

namespace qm {

struct Book;

// What a successful rebuild reports.
struct RebuildSummary {
    uint64_t vouchers_generated = 0;  // vouchers the rebuild posted
    uint64_t warnings = 0;            // WARN issues it raised; INFO ones are not counted
    bool operator==(const RebuildSummary&) const = default;
};

// Rebuilds all derived data of an open, writable book. Fails with the first
// stage's error ("system account {} missing", "bad contract note date", the
// database's text, ...), and then nothing is changed.
Result<RebuildSummary> rebuild_books(Book& book);

// The stages rebuild_books calls, as a table so that a test can observe or
// replace one; default_rebuild_stages() holds the real ones.
struct RebuildStages {
    std::function<Status(Book&)> wipe_derived_rows;
    std::function<Result<std::vector<CorporateAction>>(Book&)> load_corporate_actions;
    std::function<Status(RebuildContext&)> post_opening_share_holdings;
    std::function<Status(RebuildContext&)> post_opening_broker_balances;
    std::function<Status(RebuildContext&)> load_ledger_date_ranges;
    std::function<Status(RebuildContext&)> collect_mf_ledger_entries;
    std::function<Status(RebuildContext&)> load_symbol_isin_map;
    std::function<Status(RebuildContext&)> load_ledger_lines;
    std::function<Result<std::vector<TradeNote>>(RebuildContext&)> load_contract_notes;
    // Works out ahead what the ledger matches share, from the contract
    // notes, while the trade book's notes may still be in the making; may
    // be empty.
    std::function<void(RebuildContext&, std::span<const TradeNote>)> prepare_ledger_match;
    std::function<Result<std::vector<TradeNote>>(RebuildContext&, const std::vector<TradeNote>&)>
        build_tradebook_notes;
    std::function<Result<std::vector<TradeNote>>(RebuildContext&)> build_tbill_bid_notes;
    std::function<Status(RebuildContext&, std::vector<TradeNote>&)> flag_taken_tradebook_notes;
    // Begins the ledger match of post_ledger_vouchers beside the note walk;
    // may be empty.
    std::function<void(RebuildContext&, const std::vector<TradeNote>&)> start_ledger_match;
    std::function<std::vector<TripFill>(const std::vector<TradeNote>&)> split_note_charges;
    std::function<Status(RebuildContext&, Date, DayAccounts)> mark_fno_flat_days;
    std::function<Status(RebuildContext&, Date)> record_year_end_positions;
    std::function<Status(RebuildContext&, Date)> apply_corporate_actions_until;
    std::function<Status(RebuildContext&, const TradeNote&)> post_note;
    std::function<Status(RebuildContext&)> warn_sales_without_holdings;
    std::function<Status(RebuildContext&)> record_expired_positions;
    std::function<Status(RebuildContext&, const std::vector<TradeNote>&)> post_ledger_vouchers;
    std::function<Status(RebuildContext&)> post_year_end_positions;
    std::function<Status(RebuildContext&)> post_futures_mtm_per_ledger;
    std::function<Status(RebuildContext&)> true_up_to_broker_ledger;
    std::function<Status(RebuildContext&)> report_open_derivatives;
    std::function<Status(RebuildContext&)> warn_ledger_opening_mismatches;
    // Set going once the walk has posted the fills, to replay them beside
    // the closing stages.
    std::function<Result<RoundTripReplay>(Book&, const std::vector<TripFill>&)> start_round_trips;
    std::function<Status(Book&, const std::vector<TripFill>&, RoundTripReplay&)>
        rebuild_round_trips;
    // Whether the book is so small that the rebuild keeps the voucher lines'
    // indexes and the year totals' triggers up as it writes, rather than
    // dropping them and making them again after (which costs an empty book
    // more than all else it does). Either way it writes the same rows.
    std::function<Result<bool>(Book&)> writes_few_lines;
    // Whether the rebuild leaves its fingerprint (engine/rebuild_fingerprint.h);
    // without, it drops any the book had. For measuring what taking it costs.
    bool take_fingerprint = true;
    // Held rows of the note walk beyond which they are handed to a thread
    // that writes them (PostingRows::set_hand_on_limit); none: its own.
    std::optional<size_t> hand_on_rows;
    // Whether the walk holds each lot until its last unit goes, to write it
    // with its last day (PostingRows::hold_open_lots), rather than write it
    // and then update it. Either way it writes the same rows.
    bool hold_open_lots = true;
};

RebuildStages default_rebuild_stages();

// Step 2's wipe of the derived rows, inside the rebuild's transaction with
// the year totals suspended; ids of the kept rows stay, and so do the ids
// the next rows get.
Status wipe_derived_rows(Book& book);

// Whether the book holds no voucher but manual ones and no row of the raw
// tables that post many (opening lots, trade book, contract notes, broker
// ledger): its rebuild writes next to no lines, however many it keeps.
Result<bool> book_without_postings(Book& book);

// rebuild_books with the given stage table; for tests.
Result<RebuildSummary> rebuild_books_with_stages(Book& book, const RebuildStages& stages);

}  // namespace qm
