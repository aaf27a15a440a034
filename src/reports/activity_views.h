// The trading page (intraday and F&O profit and loss by contract), the
// charges page (expenses by segment), the broker reconciliation page (each
// broker ledger against the books) and the issues page (the findings of the
// last rebuild).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "db/row_collectors.h"
#include "money/money.h"
#include "reports/report_table.h"
#include "result.h"

namespace qm {

// One (kind, symbol) group of P&L events, as the trading query reads it.
struct TradingSummaryRow {
    std::string kind;  // the event kind, e.g. INTRADAY or FNO
    std::string symbol;
    int64_t closings = 0;  // number of events
    int64_t qty = 0;
    Paise buy_value = 0;
    Paise sell_value = 0;
    Paise pnl = 0;
    Paise turnover = 0;  // sum of the absolute P&L of each event
    bool operator==(const TradingSummaryRow&) const = default;
};

// Reads columns 0 to 7 of the trading query; a NULL or wrongly typed value
// is the database layer's error.
Result<TradingSummaryRow> map_trading_summary_row(Statement& row);

// The period's P&L events summed per (kind, symbol), ordered by kind and
// symbol in byte order. A sum out of 64 bits fails with "integer overflow",
// as the database's SUM does.
Result<std::vector<TradingSummaryRow>> trading_summary_rows(Book& book, Date from, Date to);

// The period's voucher lines on expense heads summed per (segment code,
// head name), ordered by the code in byte order and the name without case.
// A sum out of 64 bits fails with "integer overflow".
Result<std::vector<TextTextAmountRow>> expense_sums(Book& book, Date from, Date to);

// Each page of the period from..to; the first error of a query or check
// ends the page with its text and no table.
Result<ReportTable> build_trading_table(Book& book, Date from, Date to);
Result<ReportTable> build_charges_table(Book& book, Date from, Date to);
Result<ReportTable> build_reconciliation_table(Book& book, Date from, Date to);
Result<ReportTable> build_issues_table(Book& book, Date from, Date to);

}  // namespace qm
