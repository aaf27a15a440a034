// Index options held open to their expiry, settled in cash by the exchange:
// the broker ledger's obligation for the expiry day tells at which index
// level they settled, and each option gets a closing trade at its value
// there. Every outcome is explained by INFO issues dated the expiry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "charges/trade_note.h"
#include "dates/date.h"
#include "db/segment.h"
#include "engine/tradebook_expiries.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// How far, in rupees, a settlement may miss a figure and still match it:
// the larger of 50 rupees and 0.2 % of the settlement cash's size.
Decimal index_settlement_tolerance(const Decimal& settlement_cash);

// The closing trades of the options of one broker account, segment and
// expiry date (possibly none), one per option in the given order, at the
// index level that the day's ledger obligation implies; net is the day's
// cash the note already explains (its trade values less its estimated
// charges), ledger_amount the obligation (credit - debit) when ledger_found,
// futures_open whether the account's futures of the segment were open that
// day. Options are left open, with an INFO issue that says why, when the
// ledger does not cover the day, when futures share the ledger line, or
// when no level fits. Fails with the database's text of an issue insert.
Result<std::vector<NoteTrade>> infer_index_expiry_settlement(
    RebuildContext& context, int64_t broker_account_id, Segment segment, Date date,
    std::span<const ExpiringIndexOption> options, Paise net, bool ledger_found, Paise ledger_amount,
    bool futures_open);

}  // namespace qm
