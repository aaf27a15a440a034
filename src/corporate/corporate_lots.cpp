/*
 * Turns the sales that a rebuild found no lots for into warning issues, naming the note, the share
 * and the proceeds waiting in Suspense.
 */
#include "corporate/corporate_lots.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "engine/engine_issues.h"
#include "engine/rebuild_context.h"
#include "money/money.h"

namespace qm {

Status apply_corporate_actions_until(RebuildContext& /*context*/, Date /*date*/) {
    // Corporate actions on lots are not written yet: lots stay as they are.
    return {};
}

Status warn_sales_without_holdings(RebuildContext& context) {
    // Takes the list out of the context and leaves it empty, so a second call reports nothing
    // twice.
    const std::vector<UnheldSale> sales = std::exchange(context.unheld_sales, {});
    for (const UnheldSale& sale : sales) {
        if (sale.qty == 0) continue;
        // Proceeds are net: gross 1,000 less charges 20 gives 980.
        auto warned = warn_issue(
            context, sale.sale_date,
            fmt::format("{} sold {} of {} ({}) but no holdings were on record. Proceeds {} are in "
                        "Suspense; import opening holdings and rebuild.",
                        sale.note_number, sale.qty, sale.symbol, sale.isin,
                        format_inr(sale.gross - sale.charges)));
        // The first failure ends the loop.
        if (!warned) return warned;
    }
    return {};
}

}  // namespace qm
