/*
 * Holds the side panel's pages as constant tables and answers lookups in them by linear search.
 * The order of the rows and of the groups is the order on screen, and each group is only a view of
 * its array, so a new row needs no count changed elsewhere.
 */
#include "ui/navigation.h"

#include "text/text.h"

namespace qm {

namespace {

// Trade score sits with the other summary pages so it can be reached at all.
constexpr NavEntry SUMMARY[] = {
    {Page::Dashboard, "Dashboard"},        {Page::GlobalPnl, "Global P&L"},
    {Page::TradeScore, "Trade score"},     {Page::Rating, "Rating"},
    {Page::Import, "Import broker files"},
};
constexpr NavEntry BOOKS[] = {
    {Page::Vouchers, "Day book"},
    {Page::NewVoucher, "New voucher"},
    {Page::Ledger, "Account ledger"},
    {Page::Accounts, "Chart of accounts"},
    {Page::OpeningEntry, "Opening balances entry"},
};
constexpr NavEntry STATEMENTS[] = {
    {Page::TrialBalance, "Trial balance"},
    {Page::ProfitLoss, "Profit & Loss"},
    {Page::BalanceSheet, "Balance sheet"},
    {Page::Openings, "Balances brought forward"},
};
constexpr NavEntry INVESTMENTS[] = {
    {Page::Holdings, "Holdings"},
    {Page::CapitalGains, "Capital gains"},
    {Page::Trading, "Intraday & F&O P&L"},
    {Page::Charges, "Charges by segment"},
};
constexpr NavEntry CHECKS[] = {
    {Page::Reconciliation, "Broker reconciliation"},
    {Page::ChargeCheck, "Charge check (trade books)"},
    {Page::Issues, "Issues"},
};
constexpr NavEntry SETUP[] = {
    {Page::Brokers, "Brokers"},
    {Page::CorporateActions, "Corporate actions"},
    {Page::YearEndPrices, "Year-end prices"},
};

constexpr NavGroup GROUPS[] = {
    {"", SUMMARY},
    {"BOOKS", BOOKS},
    {"STATEMENTS", STATEMENTS},
    {"INVESTMENTS & TRADING", INVESTMENTS},
    {"CHECKS", CHECKS},
    {"SETUP", SETUP},
};

}  // namespace

// The span points at constants with static storage, so a caller may keep it.
std::span<const NavGroup> navigation_table() { return GROUPS; }

std::string_view nav_label_for(Page page) {
    for (const NavGroup& group : GROUPS) {
        for (const NavEntry& entry : group.entries) {
            if (entry.page == page) return entry.label;
        }
    }
    // A page without a row, such as Browser, gets an empty view rather than an error.
    return {};
}

std::optional<Page> find_page_by_debug_name(std::string_view text,
                                            std::span<const NavEntry> entries) {
    for (const NavEntry& entry : entries) {
        // Compares the enumerator's name, not the label on screen: "globalpnl" finds GlobalPnl,
        // while "Global P&L" finds nothing.
        if (iequals_ascii(page_variant_name(entry.page), text)) return entry.page;
    }
    return std::nullopt;
}

}  // namespace qm
