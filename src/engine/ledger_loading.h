// The rebuild stages that read broker_ledger once per rebuild and leave
// what the later stages need in the context, with the row mappers they and
// the ledger matching share. rebuild_books runs the four stages in the order
// declared here.
//
// A loader passes over a row whose values do not convert (a NULL or
// wrong-typed column); an error of the database itself while preparing or
// stepping (I/O, corruption, out of memory) ends the stage with its text, so
// a rebuild never commits books with rows silently missing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "engine/ledger_records.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

class Statement;
struct RebuildContext;

// --- the four stages -------------------------------------------------------

// Fills the context's ledger date ranges: the first and last ledger date of
// each broker account, for accounts whose two dates read as "%Y-%m-%d".
// Unlike the other stages, a row that does not read ends this one with the
// column's error. Fails with the database's text.
Status load_ledger_date_ranges(RebuildContext& context);

// Fills the context's mutual-fund ledger entries: non-zero ordinary lines
// of a mutual-fund cost centre that are not bank receipts or payments, per
// broker account in ledger order. Fails with the database's text.
Status collect_mf_ledger_entries(RebuildContext& context);

// Fills the context's map from normalised treasury-bill symbol to ISIN from
// the trade book and the contract-note trades; the first ISIN met for a bill
// wins. Fails with the database's text.
Status load_symbol_isin_map(RebuildContext& context);

// What load_symbol_isin_map puts in the map, read on any connection to the
// book (a rebuild writes neither table it reads).
Result<std::map<std::string, std::string, std::less<>>> read_tbill_isins(Book& book);

// Fills the context's treasury-bill bids and its government-security ledger
// lines with their ids (see pair_tbill_ledger_lines), from the lines read
// ahead for the context when they could be, else from
// read_broker_ledger_lines. Fails with the database's text.
Status load_ledger_lines(RebuildContext& context);

// The broker ledger's lines but the openings, with their broker labels, in
// the order of their date texts and ids; rows that do not read are left
// out. Fails with the database's text.
Result<std::vector<LedgerLine>> read_broker_ledger_lines(Book& book);

// The (first, last) ledger dates of a broker account, or none when its
// ledger has no dated line.
std::optional<std::pair<Date, Date>> ledger_date_range_of(const RebuildContext& context,
                                                          int64_t broker_account_id);
// Whether the date lies within the broker account's ledger dates (both
// ends included); false when it has none.
bool ledger_date_range_of(const RebuildContext& context, int64_t broker_account_id, Date date);

// --- row mappers -----------------------------------------------------------
//
// Each reads the current row of a stepped statement; a value of the wrong
// storage class gives the column's error and leaves the statement usable.

// The nine columns of load_ledger_lines' query: broker account id, ledger
// account id, date text, particulars, cost centre, vtype, amount (credit -
// debit), line id, broker label. A date that does not read gives 1 January
// 1970.
Result<LedgerLine> map_labelled_ledger_line_row(Statement& row);
// The first eight of those columns, without the broker label.
Result<LedgerLine> map_ledger_line_row(Statement& row);

// (symbol, ISIN) from two text columns.
Result<std::pair<std::string, std::string>> map_symbol_isin_row(Statement& row);

// (id, broker account id, date text, particulars, amount debit - credit) as
// stored.
struct LedgerAmountRow {
    int64_t id = 0;
    int64_t broker_account_id = 0;
    std::string date;
    std::string particulars;
    Paise amount = 0;
};
Result<LedgerAmountRow> map_ledger_amount_row(Statement& row);

// A LedgerAmountRow ready for use.
struct LedgerAmountLine {
    std::string particulars;  // lower-cased
    int64_t id = 0;
    int64_t broker_account_id = 0;
    Date date;
    Paise amount = 0;  // debit - credit
};
// None when the date does not read as "%Y-%m-%d".
std::optional<LedgerAmountLine> parse_ledger_amount_row(const LedgerAmountRow& raw);

// --- treasury bills and government securities ------------------------------

// The line as a treasury-bill or government-security line with its kind and
// the bill its particulars name, or none when it is neither.
std::optional<GsecLedgerLine> classify_gsec_ledger_line(const LedgerLine& line);

// What load_ledger_lines leaves in the context.
struct TbillLedger {
    std::vector<TbillBid> bids;
    std::vector<GsecLedgerLine> lines;  // the lines taken, in ledger order, without labels
};

// Pairs the ledger's treasury-bill lines into bids, in ledger order:
// redemptions are taken as they are; a bid debit joins the latest bid of the
// same account, bill and tenor dated on or before it while that bid has had
// no refund, and otherwise starts a new bid; refunds and charges naming a
// bill join such a bid when there is one; charges naming no bill join the
// account's latest bid of the same day, else its latest bid of the 7 days
// before. Lines that join nothing are left out.
TbillLedger pair_tbill_ledger_lines(const std::vector<LedgerLine>& lines);

}  // namespace qm
