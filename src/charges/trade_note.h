// The settlement notes the rebuild posts: contract notes read from the raw
// tables and the notes later stages make for trade-book days and
// treasury-bill bids, all of one shape so that posting treats them alike;
// and the trade-book rows those stages build their notes from. They live
// with the charges because the charge estimate takes trade-book rows and
// gives a note's trade lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

enum class NoteKind : uint8_t {
    ContractNote = 0,  // read from contract_notes
    TradeBook = 1,     // a trade-book day with estimated charges
    OffMarket = 2,     // off-market trades of a trade book
    MutualFunds = 3,   // mutual-fund trades of a trade book
    TbillBid = 4,      // a treasury-bill bid paid from the broker ledger
};

// One money figure of a note: a charge the client pays is negative.
struct NoteCharge {
    Segment segment = Segment::Cash;
    ChargeHead head = ChargeHead::Other;
    Paise amount = 0;
};

// One trade of a note.
struct NoteTrade {
    std::string symbol;      // treasury-bill symbols normalised
    std::string isin;        // may be empty
    std::string trade_time;  // as stored; empty when unknown
    int64_t qty = 0;         // mutual-fund units in thousandths
    Decimal brokerage;       // rupees
    Paise net_total = 0;     // the trade's net amount: a buy negative, a sale positive
    char side = 'B';         // 'B' a purchase, anything else a sale
    Segment segment = Segment::Cash;
};

// One settlement note.
struct TradeNote {
    std::string broker_label;  // "<broker> <client code>"
    std::string note_number;   // cn_no, or the making stage's own key text
    std::vector<NoteCharge> charges;
    std::vector<NoteTrade> trades;
    int64_t source_id = 0;          // contract_notes.id; 0 for notes of other stages
    int64_t broker_account_id = 0;  // 0 when no broker account is known
    int64_t ledger_account_id = 0;  // the account mirroring the broker account
    Date trade_date;
    NoteKind kind = NoteKind::ContractNote;
};

// One trade-book row prepared for the trade-book notes.
struct TradebookTrade {
    std::string broker_label;  // "<broker> <client code>"
    std::string broker;
    std::string exchange;
    std::string symbol;  // trailing '#' removed, treasury-bill symbols normalised
    std::string isin;
    std::string order_id;
    std::string exec_time;
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    int64_t qty = 0;  // mutual-fund units in thousandths
    Decimal price;
    char side = 'B';  // 'B' a purchase, anything else a sale
    Date trade_date;
    std::optional<Date> expiry;
    bool off_market = false;
    bool devolved_or_physical = false;  // a devolved contract or physical delivery
    bool auction_or_reversal = false;   // an auction trade or a reversal
    Segment segment = Segment::Cash;
};

}  // namespace qm
