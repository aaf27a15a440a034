/*
 * Chooses the builder for a page and hands it only the arguments that page uses, returning its
 * result, table or error, as it came. Pages without a builder get an empty table, which counts as
 * success. A caller that receives an error can put its message into a one-row table with the
 * second function, so that both outcomes can be drawn the same way.
 */
#include "reports/report_builder.h"

#include <utility>

#include "reports/activity_views.h"
#include "reports/investment_views.h"
#include "reports/journal_views.h"
#include "reports/statement_views.h"

namespace qm {

namespace {

ReportTable empty_table() { return new_report_table({}, {}); }

}  // namespace

Result<ReportTable> build_report_table(Book& book, Page page, Date from, Date to,
                                       std::optional<int64_t> ledger_account,
                                       std::string_view search, bool holdings_details) {
    switch (page) {
        case Page::Vouchers:
            return build_day_book_table(book, from, to, search);
        case Page::Ledger:
            return build_ledger_table(book, from, to, ledger_account);
        case Page::TrialBalance:
            return build_trial_balance_table(book, from, to);
        case Page::ProfitLoss:
            return build_profit_loss_table(book, from, to);
        case Page::BalanceSheet:
            return build_balance_sheet_table(book, from, to);
        case Page::Openings:
            // Openings depend on the start of the period alone, and holdings below on its end.
            return build_openings_table(book, from);
        case Page::Holdings:
            return build_holdings_table(book, to, holdings_details);
        case Page::CapitalGains:
            return build_capital_gains_table(book, from, to);
        case Page::Trading:
            return build_trading_table(book, from, to);
        case Page::Charges:
            return build_charges_table(book, from, to);
        case Page::Reconciliation:
            return build_reconciliation_table(book, from, to);
        case Page::Issues:
            return build_issues_table(book, from, to);
        // A page added to the enum lands here and shows no columns until it has a case of its own.
        default:
            return empty_table();
    }
}

ReportTable report_error_table(std::string message) {
    ReportTable table = new_report_table({"Error"}, {false});
    push_report_row(table, {std::move(message)});
    return table;
}

}  // namespace qm
