// Derivative positions looked at by the note walk at fixed moments: open at
// a 31 March, held to expiry, and the days a broker account went flat; and
// the read model of the rows saved for the first two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "engine/rebuild_context.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// One year_end_positions row with the settlement price of its day.
struct YearEndPosition {
    Date date;                 // the 31 March ('YE') or the expiry ('EXP')
    std::string broker_label;  // broker and client code, joined by a blank
    std::string segment;       // segment code text
    std::string symbol;
    std::optional<Date> expiry;
    int64_t qty = 0;  // signed: long positive, short negative
    Paise carry = 0;
    std::optional<Decimal> price;  // none without a (readable) settlement price
    std::string price_source;      // empty without a price
    std::string kind;              // "YE" or "EXP"
};

// The latest expiry any trade-book row or contract-note trade of the symbol
// names, or none when none does (or it does not read as a date). Asks the
// book once per symbol and rebuild: every answer, none included, is kept in
// the context's expiry cache. Fails with the database's text.
// Once the context's expiries read ahead are there, they answer it, the
// symbols they lack having none.
Result<std::optional<Date>> expiry_of_contract(RebuildContext& context, std::string_view symbol);

// The expiry expiry_of_contract gives of every symbol that has one or that
// a row names without one, read in one pass over the trade book and the
// contract-note trades (for reading ahead). Fails with the database's text.
Result<ContractExpiries> read_contract_expiries(Book& book);

// Saves the open position under key as a year_end_positions row of the kind
// and date; its carry is the sum of its parts' values, each rounded to paise
// on its own. A position that is missing, empty or of quantity 0 saves
// nothing. Fails with the database's text, or when the carry leaves the
// 64-bit range.
Status save_year_end_position(RebuildContext& context, std::string_view kind, Date date,
                              const DerivativePositionKey& key, std::optional<Date> expiry);

// For every year end the walk passes strictly before the date (and before
// today), saves the open derivative positions that have not expired by it
// as rows of kind 'YE', and moves the context's next year end forward.
// Fails with the database's text.
Status record_year_end_positions(RebuildContext& context, Date date);

// Saves the futures still open after their expiry (strictly before today)
// as rows of kind 'EXP' dated on the expiry. Options, and futures without an
// expiry on record, are never saved. Fails with the database's text.
Status record_expired_positions(RebuildContext& context);

// Whether the context's open-position index is kept for every key of
// open_positions. A writer asks before it may add a key and passes the
// answer to track_open_position after changing the queue under the key.
bool open_position_index_in_step(const RebuildContext& context);
void track_open_position(RebuildContext& context, const DerivativePositionKey& key, bool in_step);
// track_open_position for a key of open_positions whose queue the caller
// holds: `holds` is whether that queue holds a part, which saves looking the
// key up again.
void track_open_queue(RebuildContext& context, const DerivativePositionKey& key, bool holds,
                      bool in_step);

// Records, for each broker account of the day's list, the day as a flat day
// when every open contract of the account (in any segment) expired strictly
// before it. Takes the list over. Fails with the database's text.
Status mark_fno_flat_days(RebuildContext& context, Date date, DayAccounts day_accounts);

// The year_end_positions rows by date, segment and symbol, with the
// settlement price of the row's date. A row whose date does not read is left
// out; an expiry or price that does not read counts as none. Fails with the
// database's text or the first value of a wrong storage class.
Result<std::vector<YearEndPosition>> list_year_end_positions(Book& book);

}  // namespace qm
