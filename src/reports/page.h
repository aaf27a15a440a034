// The screens of the application, in navigation order. The report builder
// dispatches on it; the application shell owns the current value.
#pragma once

#include <cstdint>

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

}  // namespace qm
