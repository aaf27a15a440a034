// Sales matched against the lots held, oldest first: the lot_sales rows with
// their capital-gain terms, the gain and inventory lines of the selling
// note's voucher, and the sales beyond the holdings that wait in Suspense
// for a purchase to deliver them.
//
// A sale never fails for want of lots: what it cannot take from the queues
// is credited to SUSPENSE and kept as an UnheldSale (mutual-fund units get a
// WARN instead), which a purchase of the same queue within 7 days delivers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/vouchers.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct RebuildContext;

enum class LegKind : uint8_t { Intraday = 0, DeliveryBuy = 1, DeliverySell = 2 };

// One cash part of a note in one security, and also the sale request of
// sell_from_lots.
struct NoteLeg {
    std::string key;       // the ISIN, or the symbol when the trades carry none
    std::string symbol;    // of the key's last trade in note order
    int64_t qty = 0;       // mutual-fund units in thousandths
    Paise buy_value = 0;   // absolute
    Paise sell_value = 0;  // absolute; the gross of a sale
    Decimal brokerage;
    uint8_t mf = 0;  // 1 for mutual-fund units
    LegKind kind = LegKind::Intraday;
};

// Months a holding must be exceeded to be long term.
inline constexpr int LONG_TERM_MONTHS = 12;
inline constexpr int MF_LONG_TERM_MONTHS = 24;

// Days after a sale beyond the holdings within which a purchase delivers it.
inline constexpr int UNHELD_SALE_DELIVERY_DAYS = 7;

// The acquisition date plus the months, on the same day of the month or on
// the last day of a shorter month (29 February 2024 + 12 -> 28 February 2025).
Date holding_threshold(Date acquired, int months);

// A sale is long term when it falls strictly after holding_threshold.
bool is_long_term_sale(Date acquired, Date sold, int months);

// value x part / whole in paise, halves away from zero, computed exactly;
// whole must not be 0.
Paise prorate_paise(Paise value, int64_t part, int64_t whole);

// Paise as exact decimal rupees (scale 2).
Decimal rupees_of(Paise amount);

// Sells sale.qty of the ISIN sale.key for the note, first in first out over
// the note's own queue, the queue of unknown broker accounts and, when those
// hold too few and the ISIN has 12 characters, the queues of sibling ISINs
// of the same symbol (with a WARN: the sale is taken one for one from lots
// that a missing split, bonus or ISIN change would have changed). Writes
// one lot_sales row per lot touched and appends the gain, Suspense and
// inventory lines to `lines`. charges and stt are the sale's (positive).
// Fails with the database's text.
Status sell_from_lots(RebuildContext& context, const TradeNote& note, const NoteLeg& sale,
                      Paise charges, Paise stt, std::vector<VoucherLineDraft>& lines);

// Files the lots that a corporate action left under another ISIN of the
// same issuer (the symbol-queue index) under the queues of this ISIN, in
// acquisition order, and updates lots.isin. Fails with the database's text.
Status rekey_lots_to_isin(RebuildContext& context, int64_t broker_account_id,
                          std::string_view symbol, std::string_view isin);

// A purchase about to open a lot: its queue key, what is still to be filed
// as a lot, and what it is.
struct DeliveringBuy {
    std::string queue_key;
    std::string key;  // the lot's ISIN text
    std::string symbol;
    int64_t qty = 0;
    Paise cost = 0;
    Paise stt = 0;
    bool gsec = false;
};

// Delivers the unheld sales of the buy's queue dated at most 7 days before
// the note with the bought units, oldest record first: for each, a lot
// opened and closed at once, its short-term lot_sales row, the Suspense
// release and gain lines and an INFO issue. Lowers buy.qty, cost and stt by
// what it used. Fails with the database's text.
Status deliver_unheld_sales(RebuildContext& context, const TradeNote& note, DeliveringBuy& buy,
                            std::vector<VoucherLineDraft>& lines);

}  // namespace qm
