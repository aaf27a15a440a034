// The records a contract-note reader produces: one ParsedContractNote per
// note of a PDF, with its trades and the money figures it states under the
// charge heads. The store writes them into contract_notes, cn_charges and
// trades; the rebuild engine reads those tables back, never these records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/segment.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

// The heads under which a note states money, in their stored order.
enum class ChargeHead {
    Payin = 0,      // the segment's pay-in or pay-out obligation
    Brokerage = 1,  // brokerage (the taxable value of supply)
    Exch = 2,       // exchange transaction charges
    Clearing = 3,   // clearing charges
    Cgst = 4,       // central GST
    Sgst = 5,       // state GST
    Igst = 6,       // integrated GST
    Stt = 7,        // securities transaction tax
    Ctt = 8,        // commodity transaction tax
    Sebi = 9,       // SEBI turnover fees
    Stamp = 10,     // stamp duty
    Other = 11,     // any other charge line
    Net = 12,       // the segment's net amount
};

// The code text stored in cn_charges.ctype: "PAYIN", "BROKERAGE", "EXCH",
// "CLEARING", "CGST", "SGST", "IGST", "STT", "CTT", "SEBI", "STAMP", "OTHER",
// "NET". Never fails.
std::string_view charge_head_name(ChargeHead head);

// One money figure of a note.
struct ContractNoteCharge {
    Segment segment = Segment::Cash;
    ChargeHead head = ChargeHead::Other;
    Paise amount = 0;  // signed as the layout reader gives it

    bool operator==(const ContractNoteCharge&) const = default;
};

// One trade line of a note.
struct ContractNoteTrade {
    std::string order_no;             // empty when the note shows none
    std::string trade_no;             // empty when none
    std::string trade_time;           // as printed; empty when none
    std::string symbol;               // security or contract name as the reader settles it
    std::string isin;                 // empty for derivatives and when the note shows none
    std::string exchange;             // as printed: NSE, BSE, MCX, NFO ...
    int64_t qty = 0;                  // whole units
    Decimal brokerage;                // the line's brokerage figure, as the reader takes it
    Decimal rate;                     // the line's rate figure, as the reader takes it
    Paise net_total = 0;              // signed as the layout reader gives it
    char side = 'B';                  // 'B' buy or 'S' sell
    std::optional<Date> expiry;       // derivatives only
    Segment segment = Segment::Cash;  // the note section the trade was read from

    bool operator==(const ContractNoteTrade&) const = default;
};

// One contract note of a PDF.
struct ParsedContractNote {
    std::string cn_no;          // with the broker account, identifies the note
    Date trade_date;            // the trading day the note covers
    std::string settlement_no;  // empty when the note has none
    // Empty when the reader found none (stored under "UNKNOWN").
    std::string client_code;
    std::vector<ContractNoteTrade> trades;    // in the order of the note
    std::vector<ContractNoteCharge> charges;  // in the order of the note
    // Problems met in this note that did not stop the reader.
    std::vector<std::string> warnings;
};

}  // namespace qm
