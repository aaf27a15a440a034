#include "reports/holdings.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "db/column_reader.h"

namespace qm {

namespace {

// The sales up to the date are summed per lot in one grouped pass and joined
// to the lots, rather than summed twice for every lot.
constexpr std::string_view OPEN_LOTS_QUERY =
    "SELECT l.isin, l.symbol, l.acq_date, l.qty - IFNULL(s.qty,0), l.cost - IFNULL(s.cost,0), "
    "l.broker, l.source FROM lots l LEFT JOIN (SELECT lot_id, SUM(qty) AS qty, SUM(cost) AS cost "
    "FROM lot_sales WHERE sale_date<=?1 GROUP BY lot_id) s ON s.lot_id=l.id "
    "WHERE IFNULL(l.held_from, l.acq_date)<=?1 ORDER BY l.symbol, l.acq_date, l.id";

// The holdings read the sales up to the date and the lots held on it in two
// plain scans, summed and joined in memory: the sums per lot through the
// sales' lot index cost a lookup of the sale for every entry, and most lots
// of a long history are sold out, so only the lots with something left
// have their texts read and are ordered.
constexpr std::string_view SALES_UP_TO_QUERY =
    "SELECT lot_id, qty, cost FROM lot_sales WHERE sale_date<=?1";
constexpr std::string_view HELD_FROM_QUERY =
    "SELECT id, qty, cost, isin, symbol, acq_date, broker, source FROM lots "
    "WHERE IFNULL(held_from, acq_date)<=?1";

constexpr std::string_view ISSUES_QUERY =
    "SELECT date, severity, message FROM issues WHERE date IS NULL OR date = '' OR "
    "(date >= ?1 AND date <= ?2) ORDER BY severity DESC, date, id";

const Date EPOCH_DATE = make_date(1970, 1, 1);

// What the sales up to a date took from one lot.
struct LotSold {
    int64_t lot_id = 0;
    int64_t qty = 0;
    Paise cost = 0;
};

// The database's own word for a sum that leaves 64 bits.
constexpr std::string_view INTEGER_OVERFLOW = "integer overflow";

bool add_sale(LotSold& sum, const LotSold& sale) {
    return !__builtin_add_overflow(sum.qty, sale.qty, &sum.qty) &&
           !__builtin_add_overflow(sum.cost, sale.cost, &sum.cost);
}

// The sales up to a date summed per lot. Lot ids are the rebuild's row ids,
// so they mostly fill a short range: then the sums sit in an array by id,
// else in a list sorted by id.
class SoldPerLot {
  public:
    // A sum out of 64 bits fails as the database's SUM fails.
    static Result<SoldPerLot> read(Book& book, Date date) {
        auto st = book.db.prepare_cached(SALES_UP_TO_QUERY);
        if (!st) return fail(std::move(st).error());
        st->bind(1, iso_date(date));
        SoldPerLot out;
        std::vector<LotSold>& sales = out.sums_;
        while (st->step()) {
            ColumnReader row(*st);
            LotSold sale{row.int64(0), row.int64(1), row.int64(2)};
            if (!row.ok()) return fail(row.error());
            sales.push_back(sale);
        }
        if (auto status = st->status(); !status) return fail(std::move(status).error());
        if (sales.empty()) return out;
        const auto [low, high] = std::minmax_element(
            sales.begin(), sales.end(),
            [](const LotSold& a, const LotSold& b) { return a.lot_id < b.lot_id; });
        // The distance between the ids, exact in 64 unsigned bits.
        const uint64_t span =
            static_cast<uint64_t>(high->lot_id) - static_cast<uint64_t>(low->lot_id);
        if (span <= 2 * sales.size() + 1024) {
            out.dense_ = true;
            out.first_ = low->lot_id;
            std::vector<LotSold> by_id(static_cast<size_t>(span) + 1);
            for (const LotSold& sale : sales) {
                if (!add_sale(by_id[static_cast<size_t>(sale.lot_id - out.first_)], sale)) {
                    return fail(std::string(INTEGER_OVERFLOW));
                }
            }
            sales = std::move(by_id);
            return out;
        }
        std::sort(sales.begin(), sales.end(),
                  [](const LotSold& a, const LotSold& b) { return a.lot_id < b.lot_id; });
        size_t kept = 0;
        for (size_t i = 0; i < sales.size(); ++i) {
            if (kept > 0 && sales[kept - 1].lot_id == sales[i].lot_id) {
                if (!add_sale(sales[kept - 1], sales[i]))
                    return fail(std::string(INTEGER_OVERFLOW));
            } else {
                sales[kept++] = sales[i];
            }
        }
        sales.resize(kept);
        return out;
    }

    // The sums of the lot's sales; none when it has none.
    const LotSold* find(int64_t lot_id) const {
        if (dense_) {
            if (lot_id < first_ ||
                static_cast<uint64_t>(lot_id) - static_cast<uint64_t>(first_) >= sums_.size()) {
                return nullptr;
            }
            return &sums_[static_cast<size_t>(static_cast<uint64_t>(lot_id) -
                                              static_cast<uint64_t>(first_))];
        }
        auto it = std::lower_bound(sums_.begin(), sums_.end(), lot_id,
                                   [](const LotSold& s, int64_t id) { return s.lot_id < id; });
        return it != sums_.end() && it->lot_id == lot_id ? &*it : nullptr;
    }

  private:
    std::vector<LotSold> sums_;
    bool dense_ = false;
    int64_t first_ = 0;  // the lot id of sums_[0] when dense
};

// The lots held on the date with at least one unit left after the sales,
// with what is left of them, ordered by symbol, acquisition date and id.
Result<std::vector<HoldingLot>> held_lots_on(Book& book, Date date) {
    auto sold = SoldPerLot::read(book, date);
    if (!sold) return fail(std::move(sold).error());
    auto st = book.db.prepare_cached(HELD_FROM_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(date));
    struct Held {
        int64_t id = 0;
        HoldingLot lot;
    };
    std::vector<Held> held;
    while (st->step()) {
        ColumnReader row(*st);
        const int64_t id = row.int64(0);
        int64_t qty = row.int64(1);
        Paise cost = row.int64(2);
        if (!row.ok()) return fail(row.error());
        if (const LotSold* sale = sold->find(id)) {
            if (__builtin_sub_overflow(qty, sale->qty, &qty) ||
                __builtin_sub_overflow(cost, sale->cost, &cost)) {
                return fail(fmt::format("lot {}: what is left of it is out of range", id));
            }
        }
        if (qty < 1) continue;
        Held entry{id, HoldingLot{row.text(3), row.text(4), row.text(5), qty, cost, row.text(6),
                                  row.text(7)}};
        if (!row.ok()) return fail(row.error());
        held.push_back(std::move(entry));
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    // Ordered by their places, each lot then moved once.
    std::vector<size_t> order(held.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&held](size_t i, size_t j) {
        const Held& a = held[i];
        const Held& b = held[j];
        if (const int symbols = a.lot.symbol.compare(b.lot.symbol); symbols != 0) {
            return symbols < 0;
        }
        if (const int dates = a.lot.acq_date.compare(b.lot.acq_date); dates != 0) {
            return dates < 0;
        }
        return a.id < b.id;
    });
    std::vector<HoldingLot> lots;
    lots.reserve(held.size());
    for (size_t i : order) lots.push_back(std::move(held[i].lot));
    return lots;
}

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
    auto lots = held_lots_on(book, date);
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
