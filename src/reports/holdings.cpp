#include "reports/holdings.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qm {

namespace {

// The sales up to the date are summed per lot in one grouped pass and joined
// to the lots, rather than summed twice for every lot.
constexpr std::string_view OPEN_LOTS_QUERY =
    "SELECT l.isin, l.symbol, l.acq_date, l.qty - IFNULL(s.qty,0), l.cost - IFNULL(s.cost,0), "
    "l.broker, l.source FROM lots l LEFT JOIN (SELECT lot_id, SUM(qty) AS qty, SUM(cost) AS cost "
    "FROM lot_sales WHERE sale_date<=?1 GROUP BY lot_id) s ON s.lot_id=l.id "
    "WHERE IFNULL(l.held_from, l.acq_date)<=?1 ORDER BY l.symbol, l.acq_date, l.id";

// The lots with at least one unit (or thousandth) left, for the holdings:
// most lots of a long history are sold out. Each lot's sales up to the date
// are summed through ls_lot, the cost only for the lots that are left.
constexpr std::string_view HELD_LOTS_QUERY =
    "SELECT l.isin, l.symbol, l.acq_date, "
    "l.qty - IFNULL((SELECT SUM(s.qty) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.cost - IFNULL((SELECT SUM(s.cost) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0), "
    "l.broker, l.source FROM lots l WHERE IFNULL(l.held_from, l.acq_date)<=?1 AND "
    "l.qty - IFNULL((SELECT SUM(s.qty) FROM lot_sales s WHERE s.lot_id=l.id AND "
    "s.sale_date<=?1),0) >= 1 "
    "ORDER BY l.symbol, l.acq_date, l.id";

constexpr std::string_view ISSUES_QUERY =
    "SELECT date, severity, message FROM issues WHERE date IS NULL OR date = '' OR "
    "(date >= ?1 AND date <= ?2) ORDER BY severity DESC, date, id";

const Date EPOCH_DATE = make_date(1970, 1, 1);

}  // namespace

Result<HoldingLot> map_holding_lot_row(Statement& row) {
    HoldingLot lot;
    lot.isin = row.column_text(0);
    lot.symbol = row.column_text(1);
    lot.acq_date = row.column_text(2);
    lot.qty = row.column_int64(3);
    lot.cost = row.column_int64(4);
    lot.broker = row.column_text(5);
    lot.source = row.column_text(6);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return lot;
}

Result<IssueRow> map_issue_row(Statement& row) {
    IssueRow issue;
    auto date = row.column_opt_text(0);
    if (date) issue.date = parse_iso_date(*date);
    issue.severity = row.column_text(1);
    issue.message = row.column_text(2);
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return issue;
}

namespace {

Result<std::vector<HoldingLot>> lots_of_query(Book& book, std::string_view sql, Date date) {
    auto st = book.db.prepare_cached(sql);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(date));
    return st->collect_with(map_holding_lot_row);
}

}  // namespace

Result<std::vector<HoldingLot>> open_lots_on(Book& book, Date date) {
    return lots_of_query(book, OPEN_LOTS_QUERY, date);
}

Result<std::vector<HoldingRow>> holdings_as_on(Book& book, Date date) {
    auto lots = lots_of_query(book, HELD_LOTS_QUERY, date);
    if (!lots) return fail(std::move(lots).error());

    using Key = std::pair<std::string, std::string>;  // (ISIN or symbol, broker)
    struct Building {
        HoldingRow row;
        Date latest{};  // latest acquisition among the entries so far
        // Summed wide: the lots' sums are checked once the row is complete.
        Int128 qty = 0;
        Int128 cost = 0;
    };
    std::map<Key, Building> rows;
    for (HoldingLot& lot : *lots) {
        if (lot.qty < 1) continue;
        Key key{lot.isin.empty() ? lot.symbol : lot.isin, lot.broker};
        const Date acquired = parse_iso_date(lot.acq_date).value_or(EPOCH_DATE);
        auto [it, fresh] = rows.try_emplace(std::move(key));
        HoldingRow& row = it->second.row;
        Date& latest = it->second.latest;
        if (fresh) {
            row.broker = lot.broker;
            row.isin = lot.isin;
            row.symbol = lot.symbol;
            row.qty_scale = lot.source == "MF" ? 1000 : 1;
        }
        // The row shows the symbol of its latest acquisition, so a holding
        // renamed under the same ISIN reads with its current symbol.
        if (fresh || acquired >= latest) {
            row.symbol = lot.symbol;
            latest = acquired;
        }
        it->second.qty += lot.qty;
        it->second.cost += lot.cost;
        row.lots.push_back(HoldingEntry{lot.qty, acquired, lot.cost});
    }

    std::vector<HoldingRow> result;
    result.reserve(rows.size());
    for (auto& [key, building] : rows) {
        HoldingRow& row = building.row;
        const std::optional<Paise> qty = narrow_paise(building.qty);
        const std::optional<Paise> cost = narrow_paise(building.cost);
        if (!qty || !cost)
            return fail(fmt::format("{}: the holdings are out of range", row.symbol));
        row.qty = *qty;
        row.cost = *cost;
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

Result<std::vector<IssueRow>> issues_between(Book& book, Date from, Date to) {
    auto st = book.db.prepare_cached(ISSUES_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    return st->collect_with(map_issue_row);
}

}  // namespace qm
