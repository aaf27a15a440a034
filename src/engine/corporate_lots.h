// Corporate actions replayed on the open lots on their ex-dates, the
// report of sales that never found lots and of actions whose ratio cannot
// be applied.
//
// A split or consolidation replaces each lot by one of the new quantity
// with the same cost and acquisition date; a bonus adds one lot of free
// shares per queue; a merger replaces the lots by lots of the new company's
// shares filed under its ISIN, cost and purchase dates carried over.
// Replaced lots are closed by lot_sales rows without proceeds or gain (term
// SPLIT or MERGER). Fractions of shares are dropped (merger: apportioned by
// largest remainder) and reported in INFO issues.
#pragma once

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// Applies, in their loaded order, the context's corporate actions not yet
// applied whose ex-date is on or before the date; those dated on or before
// the books' start are passed over (the opening holdings show them). Fails
// with the first error.
Status apply_corporate_actions_until(RebuildContext& context, Date date);

// Applies one action to the queues whose front lot is of its symbol. An
// action whose ratio is not above zero changes nothing. Fails with the
// database's text.
Status apply_corporate_actions(RebuildContext& context, const CorporateAction& action);

// One WARN issue for each sale beyond the holdings that no purchase
// delivered, dated on the sale; the list of such sales is emptied. Fails
// with the database's text.
Status warn_sales_without_holdings(RebuildContext& context);

// Raises one WARN issue, dated on its ex-date, for every corporate action
// dropped for its ratio, so the user sees why it was not applied. Fails with
// the database's text.
Status warn_unusable_corporate_actions(RebuildContext& context);

}  // namespace qm
