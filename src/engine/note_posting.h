// Posting one settlement note: its voucher, the lots its purchases open,
// the lot sales of its sales, its P&L events and its charges.
//
// A contract note or trade-book day gives one "Journal" voucher: the net
// line of each segment on the broker's ledger account, and for the cash
// segment the note's trades folded per security into an intraday leg and a
// delivery buy or sale, each carrying its share of every charge line. An
// investor's book adds a leg's delivery charges to the lot's cost (or takes
// them off the sale's proceeds); a trader's book and every intraday leg
// expense them per expense account. The derivative segments of the same
// note post into the same voucher (engine/derivative_notes.h).
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/vouchers.h"
#include "engine/fifo_lots.h"
#include "result.h"

namespace qm {

struct Book;
struct RebuildContext;

// A leg's share of each charge head of its note (negative, paid by the
// client), by head; 0 for a head the note does not charge.
using LegCharges = std::array<Paise, static_cast<size_t>(ChargeHead::Net) + 1>;

// Posts one note. Fails with the first error of the posting; the rebuild
// then rolls back.
Status post_note(RebuildContext& context, const TradeNote& note);

// The expense account code of a charge head: CTT to EXP_CTT, STT to
// EXP_STT, every other head to EXP_BROKERAGE. PAYIN and NET are totals,
// never expensed; callers leave them out.
std::string_view charge_expense_code(ChargeHead head);

// Appends the leg's charges to the lines, one debit per expense account in
// ascending account id (CTT to EXP_CTT, STT to EXP_STT, every other head to
// EXP_BROKERAGE), memo the leg's symbol. An account whose charges sum to 0
// gets no line.
void charges_for_head(const RebuildContext& context, const LegCharges& charges, const NoteLeg& leg,
                      std::vector<VoucherLineDraft>& lines, std::string_view segment);

// One pnl_events row, the date as "%Y-%m-%d". Fails with the database's text.
Status insert_pnl_event(Book& book, Date date, std::string_view kind, std::string_view symbol,
                        int64_t qty, Paise buy_value, Paise sell_value, Paise pnl);

}  // namespace qm
