/*
 * Works out what is left of each lot on a date with subqueries that sum that lot's sales alone,
 * then gathers such lots into holding rows in memory. The first function's result feeds the
 * second, which needs no database. Sold-out lots come out of the query and are dropped only while
 * gathering.
 */
#include "reports/holdings_reference.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "support/must.h"

namespace qm::test {

namespace {

// A lot counts from held_from where that is set, else from acq_date, and sales on the date itself
// are taken off. Without IFNULL an unsold lot's quantity would become NULL.
constexpr std::string_view LOTS_HELD_QUERY =
    "SELECT l.isin, l.symbol, l.acq_date, "
    "l.qty - IFNULL((SELECT SUM(s.qty) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.cost - IFNULL((SELECT SUM(s.cost) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.broker, l.source FROM lots l WHERE IFNULL(l.held_from, l.acq_date)<=?1 "
    "ORDER BY l.symbol, l.acq_date, l.id";

}  // namespace

std::vector<HoldingLot> lots_held_summed_lot_by_lot(Book& book, Date date) {
    auto st = must(book.db.prepare(LOTS_HELD_QUERY), "prepare");
    st.bind(1, iso_date(date));
    return must(st.collect_with(map_holding_lot_row), "lots held");
}

std::vector<HoldingRow> holdings_gathered_lot_by_lot(const std::vector<HoldingLot>& lots) {
    struct Building {
        HoldingRow row;
        Date latest{};
    };
    std::map<std::pair<std::string, std::string>, Building> rows;
    for (const HoldingLot& lot : lots) {
        if (lot.qty < 1) continue;
        const Date acquired = parse_iso_date(lot.acq_date).value_or(make_date(1970, 1, 1));
        auto [it, fresh] =
            rows.try_emplace(std::pair{lot.isin.empty() ? lot.symbol : lot.isin, lot.broker});
        HoldingRow& row = it->second.row;
        if (fresh) {
            row.broker = lot.broker;
            row.isin = lot.isin;
            row.qty_scale = lot.source == "MF" ? 1000 : 1;
        }
        // With >=, the later of two lots acquired on the same day gives the symbol.
        if (fresh || acquired >= it->second.latest) {
            row.symbol = lot.symbol;
            it->second.latest = acquired;
        }
        row.qty += lot.qty;
        row.cost += lot.cost;
        row.lots.push_back(HoldingEntry{lot.qty, acquired, lot.cost});
    }
    std::vector<HoldingRow> result;
    for (auto& [key, building] : rows) {
        // Lots arrive by symbol first, so one ISIN held under two symbols is not yet in date
        // order.
        std::stable_sort(
            building.row.lots.begin(), building.row.lots.end(),
            [](const HoldingEntry& a, const HoldingEntry& b) { return a.acquired < b.acquired; });
        result.push_back(std::move(building.row));
    }
    std::stable_sort(result.begin(), result.end(), [](const HoldingRow& a, const HoldingRow& b) {
        if (a.symbol != b.symbol) return a.symbol < b.symbol;
        return a.broker < b.broker;
    });
    return result;
}

}  // namespace qm::test
