// Notes for the trading days known only from a trade book, with charges
// estimated from the charge rates.
//
// One note per broker account, trade date, segment and off-market flag that
// no contract note covers (off-market rows make their note even on a
// covered day): an OffMarket note without charges for off-market rows, a
// MutualFunds note for the mutual-fund segment, and a TradeBook note, with
// its tb_notes summary row, for everything else. Off-market purchases of a
// treasury bill that a ledger bid of the same account within 7 days
// accounts for give that bid their quantity and make no note.
//
// The trade book is read in trade date, execution time and id order. A row
// whose values do not convert, or that parse_tradebook_row rejects, is
// passed over; an error of the database itself while preparing or stepping
// ends the stage with its text, and the rebuild rolls back.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "charges/charge_estimate.h"
#include "charges/trade_note.h"
#include "db/segment.h"
#include "result.h"

namespace qm {

struct Book;
struct RebuildContext;

// The notes (kinds TradeBook, OffMarket, MutualFunds) of the broker
// accounts, dates and segments the contract notes do not cover, in the
// order of date, broker account, segment and off-market flag; writes their
// tb_notes rows and the INFO issues of expired derivative positions, and
// sets the trade-book quantity of the treasury-bill bids it matches. Fails
// with the database's text.
Result<std::vector<TradeNote>> build_tradebook_notes(RebuildContext& context,
                                                     const std::vector<TradeNote>& contract_notes);

// The trade book's rows read, parsed, grouped into the notes' groups and
// priced on a connection and a thread of their own while a rebuild's first
// stages run, with the rest of what the notes are made of that the
// rebuild's own connection and earlier stages do not decide: the charge
// rates, the ledger's evidence, the expiries and their delivery
// settlements (their issues left unwritten). A rebuild writes none of the
// tables read (the trade book, the broker accounts and ledger, the
// contract notes' trades, the charge rates and overrides), and runs
// outside any other transaction, so a second connection reads them as the
// rebuild's own would. build_tradebook_notes takes the groups from its
// context and leaves to the rebuild's connection only which days the
// contract notes cover, the bids, the overrides, the index-expiry
// settlements and the writing. Whatever keeps the second connection from
// its work (a book without a file, a lock), or a today or bills' ISINs
// other than the stage's own, leaves all of it to the rebuild's
// connection, as without a prefetch.
class TradebookRowsPrefetch {
  public:
    // None for a book without a file of its own.
    static std::shared_ptr<TradebookRowsPrefetch> start(const Book& book);
    TradebookRowsPrefetch(const TradebookRowsPrefetch&) = delete;
    TradebookRowsPrefetch& operator=(const TradebookRowsPrefetch&) = delete;
    // Waits for the reading, which holds the second connection open.
    ~TradebookRowsPrefetch();

    // What is being read; its parts are the trade-book stage's own.
    struct State;
    State& state() const { return *state_; }
    // Whether build_tradebook_notes made its notes of the groups worked out
    // here.
    bool grouped_ahead() const;

  private:
    explicit TradebookRowsPrefetch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The trade book's rows that read and parse (parse_tradebook_row), with
// their broker accounts, in the order of the trade-date and execution-time
// texts (byte order) and then id. Fails with the database's text.
Result<std::vector<TradebookTrade>> load_tradebook_trades(Book& book);
// The same, more rows than piece_rows read in pieces of ids beside one
// another, each on a read-only connection of its own: for a book whose own
// connection sees what is committed of the trade book.
Result<std::vector<TradebookTrade>> load_tradebook_trades_in_pieces(Book& book, size_t piece_rows);

// One trade line per row, in row order, valued at price x quantity (a
// thousandth of that for mutual funds) without brokerage.
std::vector<NoteTrade> collect_trade_value_lines(std::span<const TradebookTrade> rows);

// One fill per row, in row order, of product "*" in the given segment:
// price x quantity (a thousandth of that in MF) rounded to the paisa.
std::vector<ChargeFill> collect_trade_fill_values(std::span<const TradebookTrade> rows,
                                                  Segment segment);

// The fills each row of a TradeBook note is priced by (one list per row):
// none for an auction trade; "GSEC" for a government security; in CASH an
// "INTRA" part for the share of the row's quantity that the day's opposite
// trades in the same instrument (ISIN, else symbol) match and an "ETF"
// (ISIN "INF...") or "DEL" part for the rest, a zero part leaving no fill;
// "OPT" or "FUT" in the derivative segments.
std::vector<std::vector<ChargeFill>> collect_tradebook_fills(std::span<const TradebookTrade> rows);

// The estimated charges as charge lines of the segment, paid (negative).
std::vector<NoteCharge> negate_charge_amounts(std::span<const EstimatedCharge> charges,
                                              Segment segment);

// "HEAD=paise" for each charge, in order: BROKERAGE=2000 for 20 rupees.
std::vector<std::string> collect_head_amounts(std::span<const EstimatedCharge> charges);

}  // namespace qm
