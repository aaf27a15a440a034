// The holdings page (open lots on the period's end, lot by lot or merged
// across brokers) and the capital-gains page (the disposals of the period
// with the cost for tax after the 31 January 2018 grandfathering, and totals
// per tax section).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/book.h"
#include "money/money.h"
#include "reports/report_table.h"
#include "result.h"

namespace qm {

// One disposal as the capital-gains query reads it.
struct CapitalGainRow {
    std::string symbol;
    std::string isin;
    std::string acq_date;   // "%Y-%m-%d"
    std::string sale_date;  // "%Y-%m-%d"
    int64_t qty = 0;        // thousandths for mutual funds
    std::string term;
    Paise gross = 0;       // sale value
    Paise charges = 0;     // sale-side charges, STT included (investor's books)
    Paise stt = 0;         // sale-side STT
    Paise cost = 0;        // buy-side charges included
    Paise cost_stt = 0;    // the buy-side STT inside cost
    Paise gain = 0;        // as the books recorded it
    std::string fmv_2018;  // fair value per unit on 31 January 2018, or empty
    std::string broker;
    std::string source;
    bool operator==(const CapitalGainRow&) const = default;
};

// Sums of one term, in column order.
struct TermTotals {
    Paise sale_value = 0;
    Paise transfer_expenses = 0;
    Paise cost_for_tax = 0;
    Paise taxable_gain = 0;
    Paise stt = 0;
    Paise gain_in_books = 0;
};

// By term text, in byte order.
using TermTotalsMap = std::map<std::string, TermTotals>;

// What the page derives for one disposal.
struct CapitalGainFigures {
    Paise transfer_expenses = 0;
    Paise cost_for_tax = 0;
    Paise taxable_gain = 0;
    bool stepped_up = false;
};

Result<CapitalGainRow> map_capital_gain_row(Statement& row);

// The period's disposals (splits, mergers and interest left out) ordered
// by term, sale date and symbol in byte order; those alike in all three in
// the order of their sales.
Result<std::vector<CapitalGainRow>> capital_gain_rows(Book& book, Date from, Date to);

// Cost for tax is cost less its buy-side STT, raised for a long-term equity
// lot acquired on or before 31 January 2018 to its fair value on that day
// (capped at the sale value). Transfer expenses are the sale charges other
// than STT and never below zero: a trader's sale carries its STT share with
// no charges (its charges are expensed in the books), which must not raise
// the taxable gain.
CapitalGainFigures capital_gain_figures(const CapitalGainRow& row);

bool term_is_short(std::string_view term);
bool term_is_long(std::string_view term);
bool term_is_business(std::string_view term);
Paise sum_term_gains_matching(const TermTotalsMap& totals,
                              const std::function<bool(std::string_view)>& predicate);

Result<ReportTable> build_holdings_table(Book& book, Date to, bool details);
Result<ReportTable> build_capital_gains_table(Book& book, Date from, Date to);

}  // namespace qm
