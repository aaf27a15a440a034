/*
 * Turns a page into its name by using the enumerator's value as an index into a fixed table.
 */
#include "reports/page.h"

#include <array>

namespace qm {

std::string_view page_variant_name(Page page) {
    // The order must match the Page enumerators, since position alone ties a name to its page.
    static constexpr std::array<std::string_view, PAGE_COUNT> names = {
        "Dashboard",    "GlobalPnl",  "TradeScore",       "Rating",         "Import",
        "Vouchers",     "NewVoucher", "Accounts",         "OpeningEntry",   "Ledger",
        "TrialBalance", "ProfitLoss", "BalanceSheet",     "Openings",       "Holdings",
        "CapitalGains", "Trading",    "Charges",          "Reconciliation", "Issues",
        "ChargeCheck",  "Brokers",    "CorporateActions", "YearEndPrices",  "Browser",
    };
    const auto index = static_cast<size_t>(page);
    return index < names.size() ? names[index] : std::string_view();
}

}  // namespace qm
