// The two stages every rebuild runs before any note: the opening share
// holdings and the opening balances with brokers, both posted as vouchers
// of source OPENING.
#pragma once

#include "result.h"

namespace qm {

struct RebuildContext;

// Opens a lot (lots row and queued Lot) for every opening_lots row, by
// acquisition date and id, and posts "Opening share holdings" on the books'
// start: INV_EQ per lot against CAPITAL. An acquisition date that does not
// read is taken as the books' start. Fails with the database's text.
Status post_opening_share_holdings(RebuildContext& context);

// Posts "Opening balance with broker {client code}" for every broker
// account whose ledger begins with an opening line: the balance plus the
// margin blocked before it, on the later of 1 April of the line's financial
// year and the books' start. Fails with the database's text.
Status post_opening_broker_balances(RebuildContext& context);

}  // namespace qm
