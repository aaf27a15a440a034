/*
 * Turns the book's open lots and disposals into two report tables, holdings and capital gains.
 * Both builders take the same path: read typed rows, passing a failed read straight back, then
 * derive figures and push formatted rows, and lastly add total rows, summary figures and a note.
 * Amounts stay integer paise, and quantities integers with a scale of 1 or 1000, until they are
 * formatted into cells. For capital gains, the rows are sorted in memory, each gets its tax
 * figures, and sums kept by term feed both the section totals and the short-term, long-term and
 * business figures. No state outlives a call apart from constants.
 */
#include "reports/investment_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "db/column_reader.h"
#include "money/decimal.h"
#include "reports/holdings.h"
#include "text/text.h"

namespace qm {

namespace {

// The disposals come in the order of the sales' ids, which the scan of the
// sales gives without sorting, and are ordered in memory: the database
// would copy every row, all fifteen columns, through a sorter first.
constexpr std::string_view CAPITAL_GAINS_QUERY =
    "SELECT l.symbol, l.isin, l.acq_date, s.sale_date, s.qty, s.term, s.gross, s.charges, "
    "s.stt, s.cost, s.cost_stt, s.gain, l.fmv_2018, l.broker, l.source FROM lot_sales s JOIN "
    "lots l ON l.id=s.lot_id WHERE s.sale_date>=?1 AND s.sale_date<=?2 AND s.term NOT IN "
    "('SPLIT','MERGER','INT') ORDER BY s.id";

const Date EPOCH_DATE = make_date(1970, 1, 1);
// Stands in where a merged group has no lots at all, because acquired_cell takes a reference and
// cannot be given a null pointer.
const std::vector<HoldingEntry> NO_ENTRIES;
const Date GRANDFATHERING_DATE = make_date(2018, 1, 31);

// format_date(date, "%d-%m-%Y"), written digit by digit for the years of
// four digits: the capital-gains page writes two dates a disposal.
std::string cell_date(Date date) {
    const int y = static_cast<int>(date.year());
    const unsigned m = static_cast<unsigned>(date.month());
    const unsigned d = static_cast<unsigned>(date.day());
    // The digit arithmetic below holds only for a four-digit year and for a month and day of at
    // most two digits; other values take the general formatter.
    if (y < 1000 || y > 9999 || m > 99 || d > 99) return format_date(date, "%d-%m-%Y");
    // Each place is cut out by division and remainder: for 2024, y / 100 % 10 is 20 % 10 = 0 and y
    // / 10 % 10 is 202 % 10 = 2. The array has no terminating zero, so the string must be built
    // with its explicit length.
    const char text[10] = {static_cast<char>('0' + d / 10),
                           static_cast<char>('0' + d % 10),
                           '-',
                           static_cast<char>('0' + m / 10),
                           static_cast<char>('0' + m % 10),
                           '-',
                           static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10)};
    return std::string(text, sizeof text);
}

// A text that does not parse becomes 1 January 1970 instead of failing the whole page, so such a
// row shows 01-01-1970.
Date stored_date(std::string_view text) { return parse_iso_date(text).value_or(EPOCH_DATE); }

std::string broker_label(const std::string& broker) {
    return broker.empty() ? "Opening (any)" : broker;
}

// scale x cost / qty, truncated toward zero; wide so that no product overflows.
Paise average_cost(Paise cost, int64_t qty, int64_t scale) {
    // Keeps the division below from dividing by zero; a holding with no quantity left shows an
    // average of 0.
    if (qty <= 0) return 0;
    __extension__ typedef __int128 Wide;
    // Multiplying before dividing keeps the precision. A cost of 100000 paise for 2.5 fund units,
    // stored as qty 2500 with scale 1000, gives 1000 * 100000 / 2500 = 40000 paise a unit.
    return static_cast<Paise>(static_cast<Wide>(scale) * cost / qty);
}

// The count comes separately because a merged group counts the lots of several rows but passes the
// list of one. When the count is 1, that list holds the group's only lot, so its front is the
// right date. Other counts, 0 included, show as a number of lots.
std::string acquired_cell(const std::vector<HoldingEntry>& lots, size_t count) {
    if (count == 1 && !lots.empty()) return cell_date(lots.front().acquired);
    return fmt::format("{} lots", count);
}

std::string join_texts(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

// Identifies the instrument by ISIN, or by symbol without one, so rows of different brokers share
// a key. Both the merging of rows and the count of holdings rely on it.
std::string holding_key(const HoldingRow& row) { return row.isin.empty() ? row.symbol : row.isin; }

bool ends_with_term(std::string_view term, std::string_view suffix) {
    return term.size() >= 2 && term.ends_with(suffix);
}

// The terms must match in full here, unlike in the suffix tests of term_is_short and term_is_long.
// Every other term, an empty one included, takes the business label.
std::string_view section_label(std::string_view term) {
    if (term == "ST") return "Short term (111A)";
    if (term == "LT") return "Long term (112A)";
    if (term == "MF_ST") return "Short term, mutual funds (slab)";
    if (term == "MF_LT") return "Long term, mutual funds (112)";
    if (term == "GS_ST") return "Short term, govt securities (slab)";
    if (term == "GS_LT") return "Long term, govt securities (112)";
    return "Business (delivery)";
}

// For gains, which may be losses: the amount is also stored with its sign. Sale value and STT use
// the plain amount figure instead.
ReportFigure signed_figure(std::string_view label, Paise amount) {
    ReportFigure figure = make_report_amount_figure(label, amount);
    figure.signed_amount = amount;
    return figure;
}

}  // namespace

// The indexes follow the column order of CAPITAL_GAINS_QUERY, as do those in capital_gain_rows; a
// change to the SELECT list must be made in all three places. The status is checked once, after
// the last column, before the row is handed out.
Result<CapitalGainRow> map_capital_gain_row(Statement& row) {
    CapitalGainRow out;
    out.symbol = row.column_text(0);
    out.isin = row.column_text(1);
    out.acq_date = row.column_text(2);
    out.sale_date = row.column_text(3);
    out.qty = row.column_int64(4);
    out.term = row.column_text(5);
    out.gross = row.column_int64(6);
    out.charges = row.column_int64(7);
    out.stt = row.column_int64(8);
    out.cost = row.column_int64(9);
    out.cost_stt = row.column_int64(10);
    out.gain = row.column_int64(11);
    out.fmv_2018 = row.column_text(12);
    out.broker = row.column_text(13);
    out.source = row.column_text(14);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return out;
}

Result<std::vector<CapitalGainRow>> capital_gain_rows(Book& book, Date from, Date to) {
    auto st = book.db.prepare_cached(CAPITAL_GAINS_QUERY);
    if (!st) return fail(std::move(st).error());
    // Dates are stored as year-month-day text, so comparing them as text compares them as dates.
    // Both ends of the period are included.
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    std::vector<CapitalGainRow> rows;
    while (st->step()) {
        ColumnReader column(*st);
        CapitalGainRow& row = rows.emplace_back();
        row.symbol = column.text_view(0);
        row.isin = column.text_view(1);
        row.acq_date = column.text_view(2);
        row.sale_date = column.text_view(3);
        row.qty = column.int64(4);
        row.term = column.text_view(5);
        row.gross = column.int64(6);
        row.charges = column.int64(7);
        row.stt = column.int64(8);
        row.cost = column.int64(9);
        row.cost_stt = column.int64(10);
        row.gain = column.int64(11);
        row.fmv_2018 = column.text_view(12);
        row.broker = column.text_view(13);
        row.source = column.text_view(14);
        // Checked for each row before the next step, so one unreadable column fails the whole
        // query and no partly filled row is returned.
        if (!column.ok()) return fail(column.error());
    }
    // The loop ends both when the rows run out and when a step fails; only the status tells the
    // two apart. Without this check a failed read would pass for a shorter list.
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    // Stable, so that disposals alike in all three keep the sales' order,
    // as the database's sorter keeps the order in which rows reach it. The
    // places are sorted, and each row moved once.
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Terms compare by bytes, giving for example GS_LT, LT, MF_LT, ST, the same order in which
    // TermTotalsMap later lists the section totals.
    std::stable_sort(order.begin(), order.end(), [&rows](size_t i, size_t j) {
        const CapitalGainRow& a = rows[i];
        const CapitalGainRow& b = rows[j];
        if (const int terms = a.term.compare(b.term); terms != 0) return terms < 0;
        if (const int dates = a.sale_date.compare(b.sale_date); dates != 0) return dates < 0;
        return a.symbol < b.symbol;
    });
    std::vector<CapitalGainRow> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in the order, so no row is read after it has been moved from. Moving
    // has to wait until the sort is done, since the comparison reads the rows.
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

// Example in paise: gross 200000, cost 100000 with cost_stt 100, charges 500 with stt 200, 10
// units at a fair value of 150 rupees. Cost less STT is 99900, the fair value 150000 replaces it,
// expenses are 300, and the taxable gain is 200000 - 150000 - 300 = 49700.
CapitalGainFigures capital_gain_figures(const CapitalGainRow& row) {
    CapitalGainFigures out;
    out.cost_for_tax = row.cost - row.cost_stt;
    // Only the exact term LT qualifies, so MF_LT and GS_LT keep their own cost. That also keeps
    // out fund quantities in thousandths, which would make the product below a thousand times too
    // large. A lot acquired on 31 January 2018 itself is included.
    if (row.term == "LT" && stored_date(row.acq_date) <= GRANDFATHERING_DATE) {
        // A fair value that does not parse, or a product that cannot be formed, leaves the cost as
        // it is and the row without its star.
        if (auto fmv = Decimal::parse(trim(row.fmv_2018))) {
            if (auto product = fmv->checked_mul(Decimal::from_int(row.qty))) {
                // With the cap at gross, the step-up can bring the gain before expenses down to
                // zero but never turn it into a loss. In the example above, a gross of 140000
                // would limit the cost to 140000.
                const Paise fair_value = std::min(to_paise(*product), row.gross);
                // The fair value can only raise the cost. An equal value changes nothing and does
                // not mark the row as stepped up.
                if (fair_value > out.cost_for_tax) {
                    out.cost_for_tax = fair_value;
                    out.stepped_up = true;
                }
            }
        }
    }
    out.transfer_expenses = std::max<Paise>(row.charges - row.stt, 0);
    out.taxable_gain = row.gross - out.cost_for_tax - out.transfer_expenses;
    return out;
}

bool term_is_short(std::string_view term) { return ends_with_term(term, "ST"); }
bool term_is_long(std::string_view term) { return ends_with_term(term, "LT"); }
// Defined as whatever the other two reject, so each term falls into exactly one of the three kinds
// and the three gain figures add up to the total taxable gain.
bool term_is_business(std::string_view term) { return !term_is_short(term) && !term_is_long(term); }

Paise sum_term_gains_matching(const TermTotalsMap& totals,
                              const std::function<bool(std::string_view)>& predicate) {
    Paise sum = 0;
    for (const auto& [term, sums] : totals) {
        if (predicate(term)) sum += sums.taxable_gain;
    }
    return sum;
}

Result<ReportTable> build_holdings_table(Book& book, Date to, bool details) {
    ReportTable table =
        new_report_table({"Symbol", "Broker", "ISIN", "Acquired", "Qty", "Cost", "Avg cost"},
                         {false, false, false, false, true, true, true});
    auto rows = holdings_as_on(book, to);
    if (!rows) return fail(std::move(rows).error());

    Paise total_cost = 0;
    // Sets, because one instrument can have a row for each broker and one broker a row for each
    // instrument. The figures therefore count distinct ones and are the same in both layouts.
    std::set<std::string> keys;
    std::set<std::string> brokers;
    for (const HoldingRow& row : *rows) {
        total_cost += row.cost;
        keys.insert(holding_key(row));
        // Lots without a broker still appear in the table, under the label from broker_label, but
        // do not count as a broker.
        if (!row.broker.empty()) brokers.insert(row.broker);
    }

    if (details) {
        for (const HoldingRow& row : *rows) {
            push_heading_report_row(
                table, {row.symbol, broker_label(row.broker), row.isin,
                        acquired_cell(row.lots, row.lots.size()),
                        format_scaled_qty(row.qty, row.qty_scale), format_inr(row.cost),
                        format_inr(average_cost(row.cost, row.qty, row.qty_scale))});
            // A single lot is already complete in the heading row, with its date in the Acquired
            // cell, so a line below would only repeat it.
            if (row.lots.size() < 2) continue;
            for (const HoldingEntry& lot : row.lots) {
                push_report_row(table,
                                {"", "", "", cell_date(lot.acquired),
                                 format_scaled_qty(lot.qty, row.qty_scale), format_inr(lot.cost),
                                 format_inr(average_cost(lot.cost, std::max<int64_t>(lot.qty, 1),
                                                         row.qty_scale))});
            }
        }
    } else {
        // Rows of one instrument with several brokers merge into one line,
        // in the order in which the instrument first appears.
        struct Merged {
            // This and the lots pointer refer into the rows read above, which must stay alive and
            // unchanged until the groups are written out.
            const HoldingRow* first = nullptr;
            std::vector<std::string> brokers;
            const std::vector<HoldingEntry>* lots = nullptr;  // of the first row with any
            size_t lot_count = 0;
            int64_t qty = 0;
            Paise cost = 0;
        };
        std::vector<Merged> groups;
        // Holds positions in groups, not pointers, since growing the vector may move its elements.
        std::map<std::string, size_t> group_of_key;
        for (const HoldingRow& row : *rows) {
            // A new key is given the current size, which is the position of the group pushed on
            // the next line. A known key keeps its old position, and fresh is false.
            auto [it, fresh] = group_of_key.try_emplace(holding_key(row), groups.size());
            if (fresh) groups.push_back(Merged{&row, {}, nullptr, 0, 0, 0});
            Merged& group = groups[it->second];
            group.brokers.push_back(broker_label(row.broker));
            if (group.lots == nullptr && !row.lots.empty()) group.lots = &row.lots;
            group.lot_count += row.lots.size();
            group.qty += row.qty;
            group.cost += row.cost;
        }
        for (const Merged& group : groups) {
            // Symbol, ISIN and quantity scale come from the group's first row; quantity, cost and
            // lot count are sums over all its rows.
            const HoldingRow& first = *group.first;
            push_report_row(
                table,
                {first.symbol, join_texts(group.brokers, ", "), first.isin,
                 acquired_cell(group.lots != nullptr ? *group.lots : NO_ENTRIES, group.lot_count),
                 format_scaled_qty(group.qty, first.qty_scale), format_inr(group.cost),
                 format_inr(average_cost(group.cost, group.qty, first.qty_scale))});
        }
    }
    // Only cost is totalled, as quantities of different instruments do not add up to anything
    // meaningful.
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

Result<ReportTable> build_capital_gains_table(Book& book, Date from, Date to) {
    ReportTable table = new_report_table(
        {"Symbol", "Broker", "Term", "Bought", "Sold", "Qty", "Sale value", "Transfer exp.",
         "Cost (tax)", "Taxable gain", "STT", "Gain in books"},
        {false, false, false, false, false, true, true, true, true, true, true, true});
    auto disposals = capital_gain_rows(book, from, to);
    if (!disposals) return fail(std::move(disposals).error());

    TermTotalsMap totals;
    Paise sale_value = 0;
    Paise taxable = 0;
    Paise stt = 0;
    for (const CapitalGainRow& row : *disposals) {
        const CapitalGainFigures figures = capital_gain_figures(row);
        // The first disposal of a term creates its entry with all sums at zero, so totals holds
        // only terms that occur in the period.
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
        // Fund units are stored in thousandths: a qty of 2500 from source MF stands for 2.5 units.
        // Other sources hold whole units.
        const int64_t scale = row.source == "MF" ? 1000 : 1;
        push_report_row(
            table, {figures.stepped_up ? row.symbol + " *" : row.symbol, row.broker, row.term,
                    cell_date(stored_date(row.acq_date)), cell_date(stored_date(row.sale_date)),
                    format_scaled_qty(row.qty, scale), format_inr(row.gross),
                    format_inr(figures.transfer_expenses), format_inr(figures.cost_for_tax),
                    format_inr(figures.taxable_gain), format_inr(row.stt), format_inr(row.gain)});
    }
    // These record which kinds occur, not whether their sums differ from zero: a kind whose gains
    // and losses cancel out still gets its figure, and an absent kind gets none.
    bool any_short = false;
    bool any_long = false;
    bool any_business = false;
    for (const auto& [term, sums] : totals) {
        any_short = any_short || term_is_short(term);
        any_long = any_long || term_is_long(term);
        any_business = any_business || term_is_business(term);
        // One total row for each term, not for each label. Two terms without a label of their own
        // both read as business and are told apart by the Term column.
        push_total_report_row(
            table,
            {std::string(section_label(term)), "", term, "", "", "", format_inr(sums.sale_value),
             format_inr(sums.transfer_expenses), format_inr(sums.cost_for_tax),
             format_inr(sums.taxable_gain), format_inr(sums.stt), format_inr(sums.gain_in_books)});
    }

    table.figures.push_back(
        make_report_text_figure("Disposals", std::to_string(disposals->size())));
    table.figures.push_back(make_report_amount_figure("Sale value", sale_value));
    if (any_short) {
        table.figures.push_back(
            signed_figure("Short-term gain", sum_term_gains_matching(totals, term_is_short)));
    }
    if (any_long) {
        table.figures.push_back(
            signed_figure("Long-term gain", sum_term_gains_matching(totals, term_is_long)));
    }
    if (any_business) {
        table.figures.push_back(signed_figure("Business (delivery)",
                                              sum_term_gains_matching(totals, term_is_business)));
    }
    // Summed over the disposals directly, so it is present, as zero, even for a period without
    // any.
    table.figures.push_back(signed_figure("Taxable gain", taxable));
    table.figures.push_back(make_report_amount_figure("STT", stt));
    table.note =
        "FIFO basis. Taxable gain excludes STT (not deductible). * = cost stepped up to "
        "31-Jan-2018 FMV. Long term = held more than 12 months; 112A LTCG is exempt up to "
        "\u20B91.25 lakh. Mutual funds are treated as non-equity: long term after 24 months.";
    return table;
}

}  // namespace qm
