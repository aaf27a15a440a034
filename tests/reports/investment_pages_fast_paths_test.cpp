// The holdings, capital-gains, trading and charges pages read their rows by
// plain scans summed, joined and ordered in memory; here each page, every
// cell of it, is checked against the page as it was built from the grouped
// and correlated queries it replaced, kept below as they were, on a table of
// generated books.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "db/row_collectors.h"
#include "engine/rebuild.h"
#include "merge/merged_view.h"
#include "money/decimal.h"
#include "reports/activity_views.h"
#include "reports/holdings.h"
#include "reports/investment_views.h"
#include "reports/report_builder.h"
#include "reports/segment_labels.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "text/text.h"

namespace qm {

// Readable failures: gtest finds these by argument-dependent lookup.
void PrintTo(const CapitalGainRow& r, std::ostream* os) {
    *os << fmt::format("{} {} {} {} {} {} {} {} {}", r.term, r.sale_date, r.symbol, r.acq_date,
                       r.qty, r.gross, r.cost, r.broker, r.source);
}
// The symbol stands in quotes because it can be empty, which would otherwise leave an invisible
// gap in the failure text.
void PrintTo(const TradingSummaryRow& r, std::ostream* os) {
    *os << fmt::format("{} '{}' {} {} {} {} {} {}", r.kind, r.symbol, r.closings, r.qty,
                       r.buy_value, r.sell_value, r.pnl, r.turnover);
}

namespace {

namespace fs = std::filesystem;
using test::must;

// ---------------------------------------------------------------------------
// The pages as they were built before.

constexpr std::string_view OLD_HELD_LOTS =
    "SELECT l.isin, l.symbol, l.acq_date, "
    "l.qty - IFNULL((SELECT SUM(s.qty) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.cost - IFNULL((SELECT SUM(s.cost) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.broker, l.source FROM lots l WHERE IFNULL(l.held_from, l.acq_date)<=?1 AND "
    "l.qty - IFNULL((SELECT SUM(s.qty) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0) >= 1 "
    "ORDER BY l.symbol, l.acq_date, l.id";
// Both ends of the period are included, and sales with the terms SPLIT, MERGER and INT are left
// out. The order stops at the symbol, so sales alike in term, date and symbol come in whatever
// order SQLite delivers them; the rows are compared by position, so that order counts as well.
constexpr std::string_view OLD_CAPITAL_GAINS =
    "SELECT l.symbol, l.isin, l.acq_date, s.sale_date, s.qty, s.term, s.gross, s.charges, "
    "s.stt, s.cost, s.cost_stt, s.gain, l.fmv_2018, l.broker, l.source FROM lot_sales s JOIN "
    "lots l ON l.id=s.lot_id WHERE s.sale_date>=?1 AND s.sale_date<=?2 AND s.term NOT IN "
    "('SPLIT','MERGER','INT') ORDER BY s.term, s.sale_date, l.symbol";
// Turnover adds the size of each event's result before grouping can cancel it: a gain of 500 and a
// loss of 300 give a P&L of 200 but a turnover of 800.
constexpr std::string_view OLD_TRADING =
    "SELECT kind, symbol, COUNT(*), SUM(qty), SUM(buy_value), SUM(sell_value), SUM(pnl), "
    "SUM(ABS(pnl)) FROM pnl_events WHERE date>=?1 AND date<=?2 GROUP BY kind, symbol ORDER BY "
    "kind, symbol";
// A line counts as a charge only through its account's group, which must have nature E. The sums
// are per account name, not per account id, so two accounts of one name within a segment would
// share a row.
constexpr std::string_view OLD_CHARGES =
    "SELECT l.segment, a.name, SUM(l.amount) FROM voucher_lines l JOIN vouchers v ON "
    "v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id JOIN groups g ON g.id=a.group_id "
    "WHERE g.nature='E' AND v.date>=?1 AND v.date<=?2 GROUP BY l.segment, a.name ORDER BY "
    "l.segment, a.name";

// Fallback for stored dates that cannot be read. It lies before the real acquisition dates used
// here, so such a lot sorts first in its row and passes the check against the grandfathering date.
const Date EPOCH_DATE = make_date(1970, 1, 1);
// The last day that still qualifies: the comparison below includes it.
const Date GRANDFATHERING_DATE = make_date(2018, 1, 31);

std::string old_cell_date(Date date) { return format_date(date, "%d-%m-%Y"); }
Date old_stored_date(std::string_view text) { return parse_iso_date(text).value_or(EPOCH_DATE); }

// Works in three steps: the query takes the sales up to the date off each lot, a map gathers the
// lots by instrument and broker, and a last pass narrows the sums and sorts. It throws where the
// sums do not fit, since it only serves as the expected side of a comparison.
std::vector<HoldingRow> old_holdings_as_on(Book& book, Date date) {
    auto st = must(book.db.prepare(OLD_HELD_LOTS), "prepare");
    st.bind(1, iso_date(date));
    std::vector<HoldingLot> lots = must(st.collect_with(map_holding_lot_row), "old held lots");
    using Key = std::pair<std::string, std::string>;
    // A row in the making. The sums stay 128 bits wide until all lots are in, so that adding
    // cannot wrap around, and latest remembers which lot last gave the row its symbol.
    struct Building {
        HoldingRow row;
        Date latest{};
        Int128 qty = 0;
        Int128 cost = 0;
    };
    // The ordered map also settles ties: two instruments with the same symbol and broker leave it
    // in the order of their keys, and the stable sort at the end keeps them so.
    std::map<Key, Building> rows;
    for (HoldingLot& lot : lots) {
        if (lot.qty < 1) continue;
        // A lot without ISIN is known by its symbol. If that symbol equals the ISIN of another lot
        // with the same broker, both fall into one row.
        Key key{lot.isin.empty() ? lot.symbol : lot.isin, lot.broker};
        const Date acquired = parse_iso_date(lot.acq_date).value_or(EPOCH_DATE);
        auto [it, fresh] = rows.try_emplace(std::move(key));
        HoldingRow& row = it->second.row;
        Date& latest = it->second.latest;
        // The ISIN and the quantity scale come from the first lot read and stay, even if later
        // lots of the row differ. Only the symbol can still change, in the next step.
        if (fresh) {
            row.broker = lot.broker;
            row.isin = lot.isin;
            row.symbol = lot.symbol;
            row.qty_scale = lot.source == "MF" ? 1000 : 1;
        }
        // Lots arrive by symbol, so on equal dates the last symbol wins: SYMA and SYMB, both
        // acquired on 2022-05-10, give SYMB. Testing fresh as well makes the first lot count
        // whatever latest starts with.
        if (fresh || acquired >= latest) {
            row.symbol = lot.symbol;
            latest = acquired;
        }
        it->second.qty += lot.qty;
        it->second.cost += lot.cost;
        row.lots.push_back(HoldingEntry{lot.qty, acquired, lot.cost});
    }
    std::vector<HoldingRow> result;
    for (auto& [key, building] : rows) {
        HoldingRow& row = building.row;
        // The quantity goes through narrow_paise too, as it needs the same check that a wide sum
        // fits in 64 bits.
        const std::optional<Paise> qty = narrow_paise(building.qty);
        const std::optional<Paise> cost = narrow_paise(building.cost);
        if (!qty || !cost) throw std::runtime_error("the holdings are out of range");
        row.qty = *qty;
        row.cost = *cost;
        // Reading order is by symbol first, so a renamed instrument can deliver a lot of 2024
        // before one of 2023. Lots of the same day keep the order in which they were read, which
        // the comparison of entries depends on.
        std::stable_sort(
            row.lots.begin(), row.lots.end(),
            [](const HoldingEntry& a, const HoldingEntry& b) { return a.acquired < b.acquired; });
        result.push_back(std::move(row));
    }
    std::stable_sort(result.begin(), result.end(), [](const HoldingRow& a, const HoldingRow& b) {
        if (a.symbol != b.symbol) return a.symbol < b.symbol;
        return a.broker < b.broker;
    });
    return result;
}

std::string old_broker_label(const std::string& broker) {
    return broker.empty() ? "Opening (any)" : broker;
}

// Multiplies in 128 bits before dividing, so no precision is lost early and the product cannot
// overflow. The quotient is cut toward zero: 1000 paise over 3 shares at scale 1 give 333. A
// quantity of zero or less gives 0 instead of a division by zero.
Paise old_average_cost(Paise cost, int64_t qty, int64_t scale) {
    if (qty <= 0) return 0;
    return static_cast<Paise>(static_cast<Int128>(scale) * cost / qty);
}

// The count is passed apart from the lots because a row merged across brokers keeps the lots of
// its first broker only, while it counts them all.
std::string old_acquired_cell(const std::vector<HoldingEntry>& lots, size_t count) {
    if (count == 1 && !lots.empty()) return old_cell_date(lots.front().acquired);
    return fmt::format("{} lots", count);
}

// The same key as in old_holdings_as_on but without the broker, so it joins the rows of one
// instrument across brokers.
std::string old_holding_key(const HoldingRow& row) {
    return row.isin.empty() ? row.symbol : row.isin;
}

// Reads the rows once and adds up the figures before choosing a layout, so the total row, figures
// and note are the same with and without details. Only the end date matters; details lists each
// broker's row with its lots, otherwise the brokers of an instrument share one row.
ReportTable old_holdings_table(Book& book, Date to, bool details) {
    ReportTable table =
        new_report_table({"Symbol", "Broker", "ISIN", "Acquired", "Qty", "Cost", "Avg cost"},
                         {false, false, false, false, true, true, true});
    const std::vector<HoldingRow> rows = old_holdings_as_on(book, to);
    Paise total_cost = 0;
    std::set<std::string> keys;
    std::set<std::string> brokers;
    for (const HoldingRow& row : rows) {
        total_cost += row.cost;
        keys.insert(old_holding_key(row));
        // Opening lots without a broker are labelled in the table but not counted as a broker.
        if (!row.broker.empty()) brokers.insert(row.broker);
    }
    if (details) {
        for (const HoldingRow& row : rows) {
            push_heading_report_row(
                table, {row.symbol, old_broker_label(row.broker), row.isin,
                        old_acquired_cell(row.lots, row.lots.size()),
                        format_scaled_qty(row.qty, row.qty_scale), format_inr(row.cost),
                        format_inr(old_average_cost(row.cost, row.qty, row.qty_scale))});
            // The heading of a single lot already shows its date, quantity and cost, so a line
            // below would only repeat it.
            if (row.lots.size() < 2) continue;
            for (const HoldingEntry& lot : row.lots) {
                push_report_row(
                    table, {"", "", "", old_cell_date(lot.acquired),
                            format_scaled_qty(lot.qty, row.qty_scale), format_inr(lot.cost),
                            format_inr(old_average_cost(lot.cost, std::max<int64_t>(lot.qty, 1),
                                                        row.qty_scale))});
            }
        }
    } else {
        // The pointer refers to an element of rows, which stays unchanged until the groups have
        // been written out.
        struct Merged {
            const HoldingRow* first = nullptr;
            std::vector<std::string> brokers;
            std::vector<HoldingEntry> lots;
            size_t lot_count = 0;
            int64_t qty = 0;
            Paise cost = 0;
        };
        std::vector<Merged> groups;
        // Holds positions, not pointers, because the vector may move its elements as it grows. The
        // vector itself keeps the order in which the instruments first appear, by symbol, which
        // the map would lose.
        std::map<std::string, size_t> group_of_key;
        for (const HoldingRow& row : rows) {
            auto [it, fresh] = group_of_key.try_emplace(old_holding_key(row), groups.size());
            if (fresh) groups.push_back(Merged{&row, {}, {}, 0, 0, 0});
            // Taken only after the possible push_back, which could leave an earlier reference
            // dangling.
            Merged& group = groups[it->second];
            group.brokers.push_back(old_broker_label(row.broker));
            // The lots of the first broker are enough: they are looked at only when the whole
            // group counts one lot, and then that lot is theirs.
            if (group.lots.empty()) group.lots = row.lots;
            group.lot_count += row.lots.size();
            group.qty += row.qty;
            group.cost += row.cost;
        }
        for (const Merged& group : groups) {
            const HoldingRow& first = *group.first;
            std::string joined;
            for (size_t i = 0; i < group.brokers.size(); ++i) {
                if (i > 0) joined += ", ";
                joined += group.brokers[i];
            }
            push_report_row(
                table,
                {first.symbol, joined, first.isin, old_acquired_cell(group.lots, group.lot_count),
                 format_scaled_qty(group.qty, first.qty_scale), format_inr(group.cost),
                 format_inr(old_average_cost(group.cost, group.qty, first.qty_scale))});
        }
    }
    push_total_report_row(table, {"Total", "", "", "", "", format_inr(total_cost), ""});
    table.figures = {
        make_report_text_figure("Holdings", std::to_string(keys.size())),
        make_report_text_figure("Brokers", std::to_string(brokers.size())),
        make_report_amount_figure("Total cost", total_cost),
    };
    table.note =
        fmt::format("Open FIFO lots as at {}. Cost includes buy-side charges for investors.",
                    format_date(to, "%d %b %Y"));
    return table;
}

// Terms not listed fall through to the business label, such as TRADE in the generated sales.
std::string_view old_section_label(std::string_view term) {
    if (term == "ST") return "Short term (111A)";
    if (term == "LT") return "Long term (112A)";
    if (term == "MF_ST") return "Short term, mutual funds (slab)";
    if (term == "MF_LT") return "Long term, mutual funds (112)";
    if (term == "GS_ST") return "Short term, govt securities (slab)";
    if (term == "GS_LT") return "Long term, govt securities (112)";
    return "Business (delivery)";
}

// Keeps the amount as a number beside its text, for figures such as gains that can go below zero.
ReportFigure old_signed_figure(std::string label, Paise amount) {
    ReportFigure figure = make_report_amount_figure_owned(std::move(label), amount);
    figure.signed_amount = amount;
    return figure;
}

std::vector<CapitalGainRow> old_capital_gain_rows(Book& book, Date from, Date to) {
    auto st = must(book.db.prepare(OLD_CAPITAL_GAINS), "prepare");
    st.bind(1, iso_date(from)).bind(2, iso_date(to));
    return must(st.collect_with(map_capital_gain_row), "old capital gains");
}

// Works out the tax figures sale by sale, writes a row for each and adds the same figures to the
// totals of its term. The total rows and the summary figures are then drawn from those totals, so
// a change to the calculation of one sale reaches all three.
ReportTable old_capital_gains_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table(
        {"Symbol", "Broker", "Term", "Bought", "Sold", "Qty", "Sale value", "Transfer exp.",
         "Cost (tax)", "Taxable gain", "STT", "Gain in books"},
        {false, false, false, false, false, true, true, true, true, true, true, true});
    const std::vector<CapitalGainRow> disposals = old_capital_gain_rows(book, from, to);
    TermTotalsMap totals;
    Paise sale_value = 0;
    Paise taxable = 0;
    Paise stt = 0;
    for (const CapitalGainRow& row : disposals) {
        CapitalGainFigures figures;
        // The STT paid on buying is not deductible, so it leaves the cost: 30000 with 200 of STT
        // counts as 29800.
        figures.cost_for_tax = row.cost - row.cost_stt;
        // Only long-term shares bought up to 31 January 2018 can have their cost stepped up. A
        // purchase date that cannot be read counts as 1970 and therefore qualifies.
        if (row.term == "LT" && old_stored_date(row.acq_date) <= GRANDFATHERING_DATE) {
            // The price is stored as text and may have spaces around it, as some generated lots
            // do. If it gives no number, the cost stays as it was.
            if (auto fmv = Decimal::parse(trim(row.fmv_2018))) {
                if (auto product = fmv->checked_mul(Decimal::from_int(row.qty))) {
                    // The fair value is capped at the sale value, so stepping up cannot turn a
                    // gain into a loss. For 3 shares sold for 48000 paise, a price of 150.5 gives
                    // 45150, which is used as it is; a price of 200 would give 60000 and is cut to
                    // 48000.
                    const Paise fair_value = std::min(to_paise(*product), row.gross);
                    if (fair_value > figures.cost_for_tax) {
                        figures.cost_for_tax = fair_value;
                        figures.stepped_up = true;
                    }
                }
            }
        }
        // The charges are taken to include the STT of the sale, which is shown apart and not
        // deducted. The floor matters for the generated sales, whose numbers are drawn separately:
        // charges of 500 with an STT of 1800 give 0, not -1300.
        figures.transfer_expenses = std::max<Paise>(row.charges - row.stt, 0);
        figures.taxable_gain = row.gross - figures.cost_for_tax - figures.transfer_expenses;
        TermTotals& sums = totals[row.term];
        sums.sale_value += row.gross;
        sums.transfer_expenses += figures.transfer_expenses;
        sums.cost_for_tax += figures.cost_for_tax;
        sums.taxable_gain += figures.taxable_gain;
        sums.stt += row.stt;
        sums.gain_in_books += row.gain;
        sale_value += row.gross;
        taxable += figures.taxable_gain;
        stt += row.stt;
        const int64_t scale = row.source == "MF" ? 1000 : 1;
        // The star marks a stepped-up cost and is explained in the note. It is added to the cell
        // only, so row.symbol stays unchanged.
        push_report_row(
            table, {figures.stepped_up ? row.symbol + " *" : row.symbol, row.broker, row.term,
                    old_cell_date(old_stored_date(row.acq_date)),
                    old_cell_date(old_stored_date(row.sale_date)),
                    format_scaled_qty(row.qty, scale), format_inr(row.gross),
                    format_inr(figures.transfer_expenses), format_inr(figures.cost_for_tax),
                    format_inr(figures.taxable_gain), format_inr(row.stt), format_inr(row.gain)});
    }
    bool any_short = false;
    bool any_long = false;
    bool any_business = false;
    for (const auto& [term, sums] : totals) {
        any_short = any_short || term_is_short(term);
        any_long = any_long || term_is_long(term);
        any_business = any_business || term_is_business(term);
        push_total_report_row(table,
                              {std::string(old_section_label(term)), "", term, "", "", "",
                               format_inr(sums.sale_value), format_inr(sums.transfer_expenses),
                               format_inr(sums.cost_for_tax), format_inr(sums.taxable_gain),
                               format_inr(sums.stt), format_inr(sums.gain_in_books)});
    }
    table.figures.push_back(make_report_text_figure("Disposals", std::to_string(disposals.size())));
    table.figures.push_back(make_report_amount_figure("Sale value", sale_value));
    // A figure for short, long or business gains appears only if the period has such sales, so a
    // missing figure means no sales while a zero means that gains and losses cancelled out.
    if (any_short) {
        table.figures.push_back(
            old_signed_figure("Short-term gain", sum_term_gains_matching(totals, term_is_short)));
    }
    if (any_long) {
        table.figures.push_back(
            old_signed_figure("Long-term gain", sum_term_gains_matching(totals, term_is_long)));
    }
    if (any_business) {
        table.figures.push_back(old_signed_figure(
            "Business (delivery)", sum_term_gains_matching(totals, term_is_business)));
    }
    table.figures.push_back(old_signed_figure("Taxable gain", taxable));
    table.figures.push_back(make_report_amount_figure("STT", stt));
    table.note =
        "FIFO basis. Taxable gain excludes STT (not deductible). * = cost stepped up to "
        "31-Jan-2018 FMV. Long term = held more than 12 months; 112A LTCG is exempt up to "
        "\u20B91.25 lakh. Mutual funds are treated as non-equity: long term after 24 months.";
    return table;
}

std::vector<TradingSummaryRow> old_trading_rows(Book& book, Date from, Date to) {
    auto st = must(book.db.prepare(OLD_TRADING), "prepare");
    st.bind(1, iso_date(from)).bind(2, iso_date(to));
    return must(st.collect_with(map_trading_summary_row), "old trading");
}

// Writes a row for each kind and symbol, then a total for each kind. The kinds are told apart by
// case, so FNO and fno get separate totals and figures.
ReportTable old_trading_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table({"Contract / symbol", "Kind", "Closings", "Qty",
                                          "Buy value", "Sell value", "P&L", "Turnover"},
                                         {false, false, true, true, true, true, true, true});
    struct KindSums {
        Paise pnl = 0;
        Paise turnover = 0;
    };
    std::map<std::string, KindSums> kinds;
    int64_t closings = 0;
    for (const TradingSummaryRow& row : old_trading_rows(book, from, to)) {
        push_report_row(
            table, {row.symbol, row.kind, std::to_string(row.closings), std::to_string(row.qty),
                    format_inr(row.buy_value), format_inr(row.sell_value), format_inr(row.pnl),
                    format_inr(row.turnover)});
        KindSums& sums = kinds[row.kind];
        sums.pnl += row.pnl;
        sums.turnover += row.turnover;
        closings += row.closings;
    }
    Paise total_pnl = 0;
    Paise total_turnover = 0;
    // The map runs in byte order, so kinds in capitals come before those in small letters.
    for (const auto& [kind, sums] : kinds) {
        push_total_report_row(table, {fmt::format("Total {}", kind), kind, "", "", "", "",
                                      format_inr(sums.pnl), format_inr(sums.turnover)});
        table.figures.push_back(
            old_signed_figure(fmt::format("{} P&L", segment_display_label(kind)), sums.pnl));
        total_pnl += sums.pnl;
        total_turnover += sums.turnover;
    }
    table.figures.push_back(old_signed_figure("Total P&L", total_pnl));
    table.figures.push_back(make_report_amount_figure("Turnover", total_turnover));
    table.figures.push_back(make_report_text_figure("Closings", std::to_string(closings)));
    table.note =
        "Gross P&L before charges (see Charges by segment). Turnover = sum of absolute P&L per "
        "closing, as used for tax audit.";
    return table;
}

std::vector<TextTextAmountRow> old_expense_sums(Book& book, Date from, Date to) {
    auto st = must(book.db.prepare(OLD_CHARGES), "prepare");
    st.bind(1, iso_date(from)).bind(2, iso_date(to));
    return must(st.collect_with(map_text_text_amount_row), "old charges");
}

// Writes a subtotal whenever the segment changes, which works only because the rows arrive sorted
// by segment. The figures come from a map instead and can stand in another order: the empty
// segment is read first and shown as GENERAL, so the rows run GENERAL, FNO, intraday while the
// figures run FNO, GENERAL, intraday.
ReportTable old_charges_table(Book& book, Date from, Date to) {
    ReportTable table =
        new_report_table({"Segment", "Expense head", "Amount"}, {false, false, true});
    std::map<std::string, Paise> by_segment;
    // Empty until the first row, so that no subtotal is written before it.
    std::optional<std::string> current;
    Paise running = 0;
    for (const auto& [code, account, amount] : old_expense_sums(book, from, to)) {
        const std::string segment = code.empty() ? "GENERAL" : code;
        by_segment[segment] += amount;
        // Closes the previous segment before the first row of the next one goes in, then starts
        // the sum again from zero.
        if (current && *current != segment) {
            push_total_report_row(table,
                                  {fmt::format("Total {}", *current), "", format_inr(running)});
            running = 0;
        }
        current = segment;
        push_report_row(table, {segment, account, format_inr(amount)});
        running += amount;
    }
    // The last segment has no following row to close it. Without any rows there is no subtotal
    // either.
    if (current) {
        push_total_report_row(table, {fmt::format("Total {}", *current), "", format_inr(running)});
    }
    Paise total = 0;
    for (const auto& [segment, sum] : by_segment) {
        table.figures.push_back(
            make_report_amount_figure_owned(segment_display_label(segment), sum));
        total += sum;
    }
    table.figures.push_back(make_report_amount_figure("Total charges", total));
    return table;
}

// ---------------------------------------------------------------------------
// The books.

// Every cell, caption, flag, figure and the note.
void expect_same_table(const ReportTable& actual, const ReportTable& expected) {
    EXPECT_EQ(actual.columns, expected.columns);
    EXPECT_EQ(actual.numeric, expected.numeric);
    // Fatal, since the loop below indexes both lists by the length of the first. It leaves this
    // function only, so the caller still goes on to its next period.
    ASSERT_EQ(actual.rows.size(), expected.rows.size());
    for (size_t i = 0; i < actual.rows.size(); ++i) {
        EXPECT_EQ(actual.rows[i].cells, expected.rows[i].cells) << "row " << i;
        EXPECT_EQ(actual.rows[i].link, expected.rows[i].link) << "row " << i;
        EXPECT_EQ(actual.rows[i].style, expected.rows[i].style) << "row " << i;
    }
    EXPECT_EQ(actual.figures, expected.figures);
    EXPECT_EQ(actual.note, expected.note);
}

// What the generated books lack for these pages: P&L events of several
// kinds and symbols (texts that sort differently by bytes and without
// case, an empty one, losses and gains), disposals alike in term, date and
// symbol but not in the rest, lots bought before the grandfathering date
// with a fair value, mutual-fund and excluded disposals, and expense heads
// whose names sort differently with and without case.
void add_page_cases(Book& book, Date first_year, int years, uint64_t seed) {
    // The seed makes a failure repeatable. The C++ standard fixes the numbers of this engine, but
    // where several draws are arguments of one call, the compiler chooses which is made first, so
    // another compiler may fill the columns differently.
    std::mt19937_64 random(seed);
    auto next = [&random](uint64_t bound) { return random() % bound; };
    auto day = [&](int offset) { return iso_date(add_days(first_year, offset)); };
    // At least one year, because next takes a remainder and its bound must not be zero. Offsets
    // run from 0 to days - 1.
    const int days = 365 * std::max(years, 1);
    auto tx = must(book.db.begin(), "begin");

    constexpr const char* KINDS[] = {"INTRADAY", "FNO", "fno", "DELIVERY"};
    constexpr const char* SYMBOLS[] = {"NIFTY24JANFUT", "nifty", "Nifty", "", "\xC3\x84SYM", "Z"};
    // 300 events over 4 kinds and 6 symbols make about 12 for each pair, so the groups really have
    // something to sum.
    for (int i = 0; i < 300; ++i) {
        const int64_t qty = static_cast<int64_t>(1 + next(500));
        // Buying and selling values are drawn independently, each below 90,000 rupees in paise, so
        // their difference is a loss about as often as a gain.
        const Paise buy = static_cast<Paise>(next(90'000'00));
        const Paise sell = static_cast<Paise>(next(90'000'00));
        test::run_sql(book.db, fmt::format("INSERT INTO pnl_events(date,kind,symbol,qty,buy_value,"
                                           "sell_value,pnl) VALUES('{}','{}','{}',{},{},{},{})",
                                           day(static_cast<int>(next(days))), KINDS[next(4)],
                                           SYMBOLS[next(6)], qty, buy, sell, sell - buy));
    }

    // SPLIT and INT are among the terms so that the pages have sales they must leave out; TRADE
    // ends up in the business section.
    constexpr const char* TERMS[] = {"ST",    "LT",    "MF_ST", "MF_LT",
                                     "GS_LT", "TRADE", "SPLIT", "INT"};
    constexpr const char* BROKERS[] = {"", "ZERODHA AB1234", "FYERS FY0001"};
    for (int i = 0; i < 40; ++i) {
        const bool fund = i % 7 == 6;
        // Every third lot is bought between 1 June and 17 December 2017, well before the
        // grandfathering date.
        const bool old = i % 3 == 0;
        const std::string acquired =
            old ? iso_date(add_days(make_date(2017, 6, 1), static_cast<int>(next(200))))
                : day(static_cast<int>(next(days)));
        const int64_t qty = static_cast<int64_t>(10 + next(fund ? 90000 : 90));
        // All lots are named TIE, so the symbol cannot decide the order. For a sale with term LT,
        // the price 150.5 is 15050 paise a unit, between the cost of 10000 and the sale value of
        // 16000, so the cost is stepped up; 90 gives 9000, below the cost, and changes nothing.
        test::run_sql(book.db,
                      fmt::format("INSERT INTO lots(isin,symbol,acq_date,qty,cost,stt,fmv_2018,"
                                  "source,broker) VALUES('{}','TIE','{}',{},{},0,'{}','{}','{}')",
                                  i % 5 == 4 ? "" : "INE000T01010", acquired, qty, qty * 10000,
                                  old ? (i % 2 ? " 150.5 " : "90") : "", fund ? "MF" : "CN",
                                  BROKERS[next(3)]));
        // Has to be read before the next insertion, since the sales below need the id of this lot.
        const int64_t lot = book.db.last_insert_rowid();
        // Two or three sales of the lot on one of a few days, so that many
        // disposals share their term, date and symbol.
        for (uint64_t sale = 2 + next(2); sale > 0; --sale) {
            const int64_t sold = static_cast<int64_t>(1 + next(5));
            test::run_sql(
                book.db,
                fmt::format("INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,"
                            "cost_stt,term,gain) VALUES({},'{}',{},{},{},{},{},{},'{}',{})",
                            lot, day(30 * static_cast<int>(next(4))), sold, sold * 16000,
                            static_cast<Paise>(next(3000)), static_cast<Paise>(next(2000)),
                            sold * 10000, static_cast<Paise>(next(500)), TERMS[next(8)],
                            sold * 6000));
        }
    }

    const int64_t bank = must(find_account_id_by_code(book, "BANK"), "BANK");
    // By bytes these sort as Zz, _Suspense, aaa, because the underscore lies between the capitals
    // and the small letters; with case folded to small letters they sort as _Suspense, aaa, Zz. An
    // ordering in memory that treats case otherwise than the query shows up here.
    for (const char* name : {"_Suspense charges", "aaa misc charges", "Zz charges"}) {
        test::run_sql(book.db, fmt::format("INSERT INTO accounts(name,group_id) SELECT '{}', id "
                                           "FROM groups WHERE nature='E' ORDER BY id LIMIT 1",
                                           name));
        const int64_t head = book.db.last_insert_rowid();
        for (int i = 0; i < 12; ++i) {
            // The order of the three statements matters. The first line finds its voucher through
            // last_insert_rowid(), which from then on names the line itself, so the second line
            // looks up the newest voucher by MAX(id). It books the same amount to the bank with
            // the opposite sign, which balances the voucher.
            test::run_sql(
                book.db,
                fmt::format("INSERT INTO vouchers(date,vtype) VALUES('{0}','Journal');"
                            "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment)"
                            " VALUES(last_insert_rowid(),{1},{3},'{4}');"
                            "INSERT INTO voucher_lines(voucher_id,account_id,amount)"
                            " SELECT MAX(id),{2},-{3} FROM vouchers;",
                            day(static_cast<int>(next(days))), head, bank, 100 + next(90000),
                            i % 3 == 0 ? "" : (i % 3 == 1 ? "FNO" : "intraday")));
        }
    }
    if (auto done = commit_book_transaction(std::move(tx)); !done) {
        throw std::runtime_error(done.error());
    }
}

// A rebuilt five-year book of the fixture kit, scaled down, with the cases
// above: made once, as a file the tests copy, since its rebuild takes most
// of their time.
const fs::path& five_year_book_file() {
    // Declared before the file so that it exists when the file is written into it. Both are
    // static: the book is built at the first call, and the folder lasts until the program ends.
    static const test::TempDir kept;
    static const fs::path file = [] {
        // Declared before the book, so the book is destroyed first. The finished copy goes to the
        // other folder because this one ends with the lambda.
        test::TempDataFolder data;
        NewAccountRequest request = test::five_year_book_request();
        request.name = "Five years";
        Book book = test::make_book(request);
        test::FiveYearBookShape kit;
        kit.tradebook_rows = 1500;
        kit.contract_notes = 60;
        kit.ledger_lines = 300;
        test::write_five_year_book(book, kit);
        (void)must(rebuild_books(book), "rebuild");
        // Added after the rebuild, so the rows stand in the copy just as they were inserted.
        // VACUUM INTO then writes the whole database to one file, which can be copied by plain
        // file means.
        add_page_cases(book, make_date(2020, 4, 1), 5, 9);
        const fs::path copy = kept.path() / "five_years.db";
        (void)must(book.db.execute("VACUUM INTO ?1", copy.string()), "copy");
        return copy;
    }();
    return file;
}

// The number of members decides how the book is made: none copies the five-year file, one is used
// as it is, and several are merged.
struct GeneratedBooks {
    std::string name;
    std::vector<test::StatementBookShape> members;  // none for the five-year kit
};

const Date FY2019 = make_date(2019, 4, 1);
// The two members of Merged cover overlapping years, from April 2019 and from April 2020, so rows
// of both meet within one period.
const std::vector<GeneratedBooks> BOOKS = {
    {"Empty", {{FY2019, 0, 0, 0, 1}}},
    {"OneYear", {{make_date(2021, 4, 1), 1, 300, 80, 2}}},
    {"FiveYears", {}},
    {"Merged", {{FY2019, 3, 100, 40, 4}, {make_date(2020, 4, 1), 2, 100, 40, 5}}},
};

// Builds the books one after another and runs the check on each, with today's date fixed
// throughout. The trace adds the name of the book to a failure, as the check itself does not know
// it.
template <class Check>
void for_each_book(Check check) {
    test::FixedToday today(make_date(2025, 6, 30));
    for (const GeneratedBooks& books : BOOKS) {
        SCOPED_TRACE(books.name);
        test::TempDataFolder data;
        std::unique_ptr<Book> book;
        if (books.members.empty()) {
            // Works on a copy, so whatever a check does to its book cannot reach the shared file
            // or another test.
            const fs::path copy = data.path() / "five_years.db";
            fs::copy_file(five_year_book_file(), copy);
            book = std::make_unique<Book>(test::reopen(copy));
        }
        std::vector<fs::path> paths;
        int index = 0;
        for (const test::StatementBookShape& shape : books.members) {
            Book member = test::make_book(test::book_request(fmt::format("Member {}", index++),
                                                             true, "ABCDE1234F", shape.first_year));
            if (shape.years > 0) {
                test::fill_statement_book(member, shape);
                add_page_cases(member, shape.first_year, shape.years, shape.seed);
            }
            // Taken before the member may be moved from. With several members each one is closed
            // at the end of its turn, so the merge finds finished files under these paths.
            paths.push_back(member.path);
            if (books.members.size() == 1) book = std::make_unique<Book>(std::move(member));
        }
        if (!book) {
            // The rebuild step passed in does nothing and reports success, so the pages are
            // compared on the rows as the merge leaves them.
            book = std::make_unique<Book>(
                must(merge_books_with_rebuild("Family", paths, [](Book&) -> Status { return {}; }),
                     "merge"));
        }
        check(*book);
    }
}

// Every financial year from before the books to after them, and periods
// that do not follow financial years: a single day, a part of a year, and
// one that ends before it starts.
std::vector<std::pair<Date, Date>> periods() {
    std::vector<std::pair<Date, Date>> out;
    for (int year = 2016; year <= 2026; ++year) {
        const FinancialYear fy = financial_year_bounds(make_date(year, 4, 1));
        out.emplace_back(fy.start, fy.end);
    }
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 4, 1));
    out.emplace_back(make_date(2020, 9, 15), make_date(2022, 1, 10));
    // No date is both on or after the start and on or before the end, so the pages of a period
    // must come out empty here, while the holdings still have two valid dates.
    out.emplace_back(make_date(2022, 6, 1), make_date(2021, 6, 1));
    return out;
}

ReportTable page_table(Book& book, Page page, Date from, Date to, bool details) {
    return must(build_report_table(book, page, from, to, std::nullopt, "", details), "page");
}

// Takes both ends of every period as the date, and compares the rows before the pages, which shows
// whether a difference lies in the reading or in the layout.
TEST(FastPathsEqual, HoldingsPagesMatchThePerLotSums) {
    for_each_book([](Book& book) {
        size_t rows = 0;
        for (const auto& [from, to] : periods()) {
            for (Date date : {from, to}) {
                SCOPED_TRACE(iso_date(date));
                const std::vector<HoldingRow> expected = old_holdings_as_on(book, date);
                EXPECT_EQ(must(holdings_as_on(book, date), "holdings"), expected);
                rows += expected.size();
                for (bool details : {false, true}) {
                    expect_same_table(page_table(book, Page::Holdings, from, date, details),
                                      old_holdings_table(book, date, details));
                }
            }
        }
        // Two empty results are equal too, so a book with lots must have given at least one row
        // for the comparison to mean anything. The empty book is exempt.
        if (must(book.db.query_one<int64_t>("SELECT COUNT(*) FROM lots"), "lots").value_or(0) > 0) {
            EXPECT_GT(rows, 0U);
        }
    });
}

// Lots that the generated books hold few of, drawn at random: an ISIN under
// several symbols (renamed, or sorting before and after one another), lots
// without ISIN whose symbol is another lot's ISIN, equal symbols and dates
// that only the id orders, dates as stored that do not read or sort apart
// from their reading, held_from after the acquisition, opening lots without
// broker, lots of corporate actions, funds and shares under one key, ids far
// apart, and sales up to, on and after the dates asked for, some taking the
// whole lot.
void add_awkward_lots(Book& book, uint64_t seed, bool sparse_ids) {
    std::mt19937_64 random(seed);
    auto next = [&random](uint64_t bound) { return random() % bound; };
    // SYMB serves as ISIN and as symbol, and so does INE002A01011. A lot without ISIN named
    // INE002A01011 therefore shares its key with the lots that have that ISIN.
    constexpr const char* ISINS[] = {"INE001A01011", "INE002A01011", "", "SYMB", "INF003A01011"};
    constexpr const char* SYMBOLS[] = {"SYMB", "SYMA", "SYMC", "symb", "SYMBNEW", "INE002A01011"};
    // These texts can sort apart from their dates: 2023-1-5 comes after 2023-01-31, since 1 is
    // above 0 at the sixth place. The empty text and the one with a leading space sort below every
    // date, so the query counts such lots as acquired on any day asked for.
    constexpr const char* DATES[] = {"2022-05-10", "2022-05-10", "2023-01-31",  "2023-1-5",
                                     "2023-02-30", "",           " 2023-03-01", "2024-03-31",
                                     "2021-12-31", "2023-11-15"};
    constexpr const char* SOURCES[] = {"CN", "CN", "MF", "OPENING", "SPLIT", "BONUS", "MERGER"};
    constexpr const char* BROKERS[] = {"", "ZERODHA AB1234", "FYERS FY0001", "DHAN D1"};
    constexpr const char* SALE_DATES[] = {"2022-12-31", "2023-03-31", "2023-06-30",
                                          "2024-03-31", "2025-03-31", "2023-1-5"};
    auto tx = must(book.db.begin(), "begin");
    // Sparse ids start at 1e12 and jump by up to 1e9 about every fourth time, otherwise they rise
    // by one. They always grow, so the id keeps the order of insertion.
    int64_t id = sparse_ids ? 1'000'000'000'000 : 0;
    for (int i = 0; i < 160; ++i) {
        id += sparse_ids && next(4) == 0 ? 1 + static_cast<int64_t>(next(1'000'000'000)) : 1;
        const std::string source = SOURCES[next(7)];
        const std::string broker = source == "OPENING" ? "" : BROKERS[next(4)];
        const std::string acquired = DATES[next(10)];
        const int64_t qty = static_cast<int64_t>(1 + next(source == "MF" ? 90000 : 60));
        // Carries its own quotes, because the statement must receive either a quoted date or a
        // bare NULL. With NULL the query falls back to the acquisition date.
        const std::string held_from =
            next(4) == 0 ? fmt::format("'{}'", SALE_DATES[next(6)]) : "NULL";
        test::run_sql(
            book.db,
            fmt::format("INSERT INTO lots(id,isin,symbol,acq_date,qty,cost,source,broker,"
                        "held_from) VALUES({},'{}','{}','{}',{},{},'{}','{}',{})",
                        id, ISINS[next(5)], SYMBOLS[next(6)], acquired, qty,
                        qty * static_cast<int64_t>(100 + next(90000)), source, broker, held_from));
        // Tracks what is still unsold, so sales never exceed the lot. About a third of the sales
        // take all that is left, which also ends the loop before next could be called with a bound
        // of zero.
        int64_t left = qty;
        for (uint64_t sale = next(4); sale > 0 && left > 0; --sale) {
            const int64_t sold = next(3) == 0 ? left : 1 + static_cast<int64_t>(next(left));
            // A sale takes 10000 of cost a unit whatever the lot cost, so the cost left can fall
            // below zero: 10 units bought for 1000 leave -49000 after 5 are sold. Both ways of
            // reading must agree on that as well.
            test::run_sql(
                book.db,
                fmt::format("INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,"
                            "cost_stt,term,gain) VALUES({},'{}',{},{},0,0,{},0,'ST',0)",
                            id, SALE_DATES[next(6)], sold, sold * 12000, sold * 10000));
            left -= sold;
        }
    }
    if (auto done = commit_book_transaction(std::move(tx)); !done) {
        throw std::runtime_error(done.error());
    }
}

TEST(FastPathsEqual, HoldingsOfAwkwardLotsMatchThePerLotSums) {
    test::FixedToday today(make_date(2025, 6, 30));
    // The sale dates, the days around them and dates that read apart from
    // how they sort as stored.
    std::vector<Date> dates;
    for (const Date day : {make_date(2022, 12, 31), make_date(2023, 3, 31), make_date(2023, 6, 30),
                           make_date(2024, 3, 31), make_date(2025, 3, 31), make_date(2023, 1, 5),
                           make_date(2022, 5, 10), make_date(2023, 11, 15)}) {
        // The day before, the day itself and the day after show whether the date is included in
        // the comparison with sales and acquisitions.
        for (int offset : {-1, 0, 1}) dates.push_back(add_days(day, offset));
    }
    // Earlier than the dates in the table of lots, yet not without holdings: lots whose stored
    // date is empty or starts with a space still sort below it.
    dates.push_back(make_date(2021, 1, 1));
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        test::TempDataFolder data;
        Book book = test::make_book(test::book_request(fmt::format("Awkward {}", seed), true,
                                                       "ABCDE1234F", make_date(2021, 4, 1)));
        // Odd seeds number the lots from 1 without gaps, even ones use the ids that lie far apart.
        add_awkward_lots(book, seed, seed % 2 == 0);
        size_t lots = 0;
        for (const Date date : dates) {
            SCOPED_TRACE(iso_date(date));
            const std::vector<HoldingRow> expected = old_holdings_as_on(book, date);
            EXPECT_EQ(must(holdings_as_on(book, date), "holdings"), expected);
            for (const HoldingRow& row : expected) lots += row.lots.size();
            for (bool details : {false, true}) {
                expect_same_table(
                    page_table(book, Page::Holdings, make_date(2020, 4, 1), date, details),
                    old_holdings_table(book, date, details));
            }
        }
        EXPECT_GT(lots, 0U);
    }
}

// Compares the rows first, in their order, because they hold fields that the page does not show,
// such as the ISIN. The guard at the end requires sales in some period for a book that has lots.
TEST(FastPathsEqual, CapitalGainsPagesMatchTheSortedJoin) {
    for_each_book([](Book& book) {
        size_t disposals = 0;
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            const std::vector<CapitalGainRow> expected = old_capital_gain_rows(book, from, to);
            EXPECT_EQ(must(capital_gain_rows(book, from, to), "capital gains"), expected);
            disposals += expected.size();
            expect_same_table(page_table(book, Page::CapitalGains, from, to, false),
                              old_capital_gains_table(book, from, to));
        }
        if (must(book.db.query_one<int64_t>("SELECT COUNT(*) FROM lots"), "lots").value_or(0) > 0) {
            EXPECT_GT(disposals, 0U);
        }
    });
}

// Checks the grouped rows and then the page, over periods that include one with no possible
// events, where only the overall figures remain.
TEST(FastPathsEqual, TradingPagesMatchTheGroupedEvents) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            EXPECT_EQ(must(trading_summary_rows(book, from, to), "trading"),
                      old_trading_rows(book, from, to));
            expect_same_table(page_table(book, Page::Trading, from, to, false),
                              old_trading_table(book, from, to));
        }
    });
}

// The extra expense heads and the mixed segments of the generated books make the order of the rows
// matter here, and with it the places where the subtotals fall.
TEST(FastPathsEqual, ChargesPagesMatchTheGroupedJoin) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            EXPECT_EQ(must(expense_sums(book, from, to), "charges"),
                      old_expense_sums(book, from, to));
            expect_same_table(page_table(book, Page::Charges, from, to, false),
                              old_charges_table(book, from, to));
        }
    });
}

}  // namespace
}  // namespace qm
