// The records in which the rebuild carries broker-ledger lines from the
// broker_ledger table to its stages: ordinary lines, the treasury-bill and
// government-security lines with the bids paired up from them, and the
// mutual-fund entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dates/date.h"
#include "money/money.h"

namespace qm {

// One ordinary (non-opening) broker-ledger line.
struct LedgerLine {
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;  // the account that mirrors the broker account
    Date date;                      // 1 January 1970 when the stored text does not read
    std::string particulars;
    std::string cost_center;
    std::string vtype;         // the broker's voucher type text
    Paise amount = 0;          // credit minus debit: in the client's favour is positive
    int64_t line_id = 0;       // broker_ledger.id
    std::string broker_label;  // "<broker> <client code>", when read with it
    bool operator==(const LedgerLine&) const = default;
};

enum class GsecLineKind { Bid = 0, Refund = 1, Charges = 2, Redemption = 3 };

// A treasury-bill or government-security line of the ledger (its broker
// label left empty).
struct GsecLedgerLine {
    LedgerLine line;
    GsecLineKind kind = GsecLineKind::Bid;
    std::optional<Date> maturity;  // of the bill the particulars name
    int tenor = 0;                 // days of that bill; 0 when none is named
};

// One treasury-bill bid found in the ledger, with the refunds and charges
// paired to it. The trade-book and bid-note stages know it as a bid entry
// (bid amount = its debits, refunds = its credits); this is the one record.
struct TbillBid {
    std::optional<int64_t> qty;  // none while only the ledger knows the bid
    std::string broker_label;
    Date maturity;
    int16_t tenor = 0;
    int64_t broker_account_id = 0;
    Paise bid_amount = 0;  // positive: the money debited for the bid
    Paise refunds = 0;     // credits returned against it
    Paise charges = 0;     // positive: brokerage and charges debited for it
    Date date;             // of the latest bid or refund line taken into it
};

// One mutual-fund line of the ledger.
struct MfLedgerEntry {
    Paise amount = 0;  // credit minus debit
    Date date;
    int64_t line_id = 0;
};

}  // namespace qm
