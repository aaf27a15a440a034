// The screens of the application, in navigation order. The report builder
// dispatches on it; the application shell owns the current value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

enum class Page : uint8_t {
    Dashboard,
    GlobalPnl,
    TradeScore,
    Rating,
    Import,
    Vouchers,
    NewVoucher,
    Accounts,
    OpeningEntry,
    Ledger,
    TrialBalance,
    ProfitLoss,
    BalanceSheet,
    Openings,
    Holdings,
    CapitalGains,
    Trading,
    Charges,
    Reconciliation,
    Issues,
    ChargeCheck,
    Brokers,
    CorporateActions,
    YearEndPrices,
    Browser,
};

inline constexpr size_t PAGE_COUNT = static_cast<size_t>(Page::Browser) + 1;

// The page's enumerator name ("Dashboard", "GlobalPnl", ...): the name the
// start-page switch looks pages up by and part of the report cache key.
std::string_view page_variant_name(Page page);

}  // namespace qm
