// What the broker's funds ledger tells the trade-book notes, which have no
// contract note behind them: to which of a ZERODHA account and its "-COM"
// commodity twin a commodity day belongs, the amounts the ledger settled for
// auction trades, and the settlement obligations per account, segment and
// day; and the label of a broker account for a note with no trade-book row.
//
// Each reader runs once per rebuild inside its transaction and only reads.
// It reads the ledger in id order, so that ties are broken the same way on
// every rebuild. A row whose values do not convert (or whose date does not
// read) is passed over; an error of the database itself while preparing or
// stepping ends the reader with the database's text, and the rebuild rolls
// back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/segment.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// --- commodity twin accounts -------------------------------------------------

// The "-COM" twin of a broker account.
struct LinkedAccount {
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string broker_label;  // "<broker> <client code>"
    bool operator==(const LinkedAccount&) const = default;
};

struct LinkedLedgers {
    // Main broker account id -> its twin.
    std::map<int64_t, LinkedAccount> pairs;
    // Broker account id (mains and twins) -> its commodity ledger lines as
    // (date, credit - debit), in id order.
    std::map<int64_t, std::vector<std::pair<Date, Paise>>> lines;
};

// The ZERODHA accounts that have a twin (same broker, client code followed
// by "-COM"), and the commodity lines (cost centre of segment COMM, not a
// bank voucher) of both. The pairs query fails on any row that does not
// read; ledger rows that do not read are passed over. Fails with the
// database's text.
Result<LinkedLedgers> load_linked_ledger_accounts(Book& book);

// (main broker account id, trade date) -> the last day on which a
// commodity futures position taken that day may still be open.
using CommodityWindows = std::map<std::pair<int64_t, Date>, Date>;

// The windows of the main accounts' commodity futures (COMM rows whose
// symbol is not an option's), the rows in trade-book order: for each day
// after which a symbol's running position is not flat, the day plus 45, or
// the symbol's next day on which it is flat when that comes first; the
// latest end over the symbols of a day wins.
CommodityWindows commodity_position_windows(std::span<const TradebookTrade> rows,
                                            const std::map<int64_t, LinkedAccount>& pairs);

// Whether a commodity note of the main account on the date belongs to its
// twin. amount: the note's value in paise (sales positive); compare: also
// require a ledger amount within max(|amount| / 50, 5000) paise (for notes
// of options only, whose amount is net of estimated charges). Rule 1: a
// line on the day in one ledger only decides; rule 2: with a window, the
// ledger with more distinct days strictly inside (date, window end) wins;
// rule 3: a line within 4 days in the main ledger keeps the note, else one
// in the twin's moves it.
bool note_belongs_to_twin(const LinkedLedgers& ledgers, int64_t main_account, int64_t twin_account,
                          Date date, bool compare, Paise amount, std::optional<Date> window_end);

// --- auction settlements -----------------------------------------------------

// (broker account id, trade date) -> debit - credit of the ledger line that
// settled that day's auction trades.
using AuctionAmounts = std::map<std::pair<int64_t, Date>, Paise>;

// For each account and day with auction trades (rows flagged auction, not
// off-market), the ledger line within 10 days naming an "auction
// settlement value for" a settlement: one whose settlement number a line of
// the first 4 days names beats one that is only within a quarter of the
// trades' value; then the nearer amount, then the earlier line. A line
// serves one day only. Reads the ledger only when there are auction trades.
// Fails with the database's text.
Result<AuctionAmounts> load_auction_lines(Book& book, std::span<const TradebookTrade> rows);

// --- obligations -------------------------------------------------------------

// (broker account id, segment, date) -> the sum of credit - debit of the
// day's settlement obligations.
using ObligationSums = std::map<std::tuple<int64_t, Segment, Date>, Paise>;

// Sums the ledger's obligation lines (is_obligation_narration) that are not
// margin movements or delivery vouchers and whose cost centre names a
// segment. Fails with the database's text.
Result<ObligationSums> sum_ledger_obligations(Book& book);

// --- broker accounts ---------------------------------------------------------

struct BrokerAccountInfo {
    int64_t ledger_account_id = 0;
    std::string broker_label;  // "<broker> <client code>"
    std::string broker;
    bool operator==(const BrokerAccountInfo&) const = default;
};

// The ledger account, label and broker of a broker account; none when no
// such account exists (or its row does not read), so that its caller can
// pass over a note it cannot place. Fails with the database's text.
Result<std::optional<BrokerAccountInfo>> load_broker_account_info(Book& book,
                                                                  int64_t broker_account_id);

}  // namespace qm
