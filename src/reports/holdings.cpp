#include "reports/holdings.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The rebuild keeps on each lot the date its last unit went, and
// lots_sold_out indexes it: no lot sold out by the date is held on it. The
// date is NULL while any unit is left, and also where it is not known (a
// book not rebuilt since the column came, treasury bills redeemed through
// the ledger): such a lot is read and summed like one still held.
//
// Where most lots were sold out by the date (a long history), the holdings
// read only the others through that index, each with its sales up to the
// date through the sales' lot index. The left join keeps every lot the
// outer loop, so a lot's rows come together, one a sale (one with NULLs
// when it has none).
constexpr std::string_view NOT_SOLD_OUT_QUERY =
    "SELECT l.id, l.qty, l.cost, l.isin, l.symbol, l.acq_date, l.broker, l.source, s.qty, "
    "s.cost FROM lots l LEFT JOIN lot_sales s ON s.lot_id=l.id AND s.sale_date<=?1 "
    "WHERE (l.sold_out_on IS NULL OR l.sold_out_on>?1) AND IFNULL(l.held_from, l.acq_date)<=?1";

// Otherwise two plain scans, summed and joined in memory, cost less than a
// lookup of every lot and of its sales: the sales up to the date, and the
// lots held on it (passing over those sold out by then unread). A lot left
// with something has its texts read once, as views, straight into its
// holding, and is ordered only among the lots of that holding.
constexpr std::string_view SALES_UP_TO_QUERY =
    "SELECT lot_id, qty, cost FROM lot_sales WHERE sale_date<=?1";
constexpr std::string_view HELD_FROM_QUERY =
    "SELECT id, qty, cost, isin, symbol, acq_date, broker, source FROM lots NOT INDEXED "
    "WHERE IFNULL(held_from, acq_date)<=?1 AND (sold_out_on IS NULL OR sold_out_on>?1)";

// What decides between them: the lots, and those sold out by the date (an
// index-only count of that range of lots_sold_out).
constexpr std::string_view LOT_COUNT_QUERY = "SELECT COUNT(*) FROM lots";
constexpr std::string_view SOLD_OUT_COUNT_QUERY = "SELECT COUNT(*) FROM lots WHERE sold_out_on<=?1";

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

// One lot held on the date, kept in the holding it belongs to with what
// orders it there: its symbol (by its place in the holding's list), the
// acquisition date as stored (kept with the others in one text), and its id.
struct HeldEntry {
    int64_t id = 0;
    int64_t qty = 0;         // left on the date
    Paise cost = 0;          // left on the date
    size_t date_at = 0;      // of the acquisition date as stored, in HeldHoldings::dates
    uint32_t date_size = 0;  // of the same
    uint32_t symbol = 0;     // place in HeldHolding::symbols
    Date acquired{};         // the acquisition date read, or the epoch
    bool has_isin = false;   // the lot's ISIN is the holding's key; else it has none
    bool fund = false;       // source "MF"
};

// The held lots of one (ISIN or symbol, broker), in the order they were read.
struct HeldHolding {
    std::string key;  // the ISIN, or the symbol of lots without ISIN
    std::string broker;
    std::vector<std::string> symbols;  // distinct, as first read
    std::vector<HeldEntry> entries;

    uint32_t symbol_place(std::string_view symbol) {
        // Most holdings carry one or two symbols, the latest read most often.
        for (size_t i = symbols.size(); i-- > 0;) {
            if (symbols[i] == symbol) return static_cast<uint32_t>(i);
        }
        symbols.emplace_back(symbol);
        return static_cast<uint32_t>(symbols.size() - 1);
    }
};

// A holding's (ISIN or symbol, broker) as read, and as kept in the lookup.
struct HoldingKeyView {
    std::string_view key;
    std::string_view broker;
};
struct HoldingKey {
    std::string key;
    std::string broker;
};

// Hash and equality over both, so that a lot's texts find their holding
// without being copied.
struct HoldingKeyHash {
    using is_transparent = void;
    size_t operator()(const HoldingKeyView& k) const noexcept {
        const size_t key = std::hash<std::string_view>{}(k.key);
        const size_t broker = std::hash<std::string_view>{}(k.broker);
        return key ^ (broker + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2));
    }
    size_t operator()(const HoldingKey& k) const noexcept {
        return (*this)(HoldingKeyView{k.key, k.broker});
    }
};
struct HoldingKeyEqual {
    using is_transparent = void;
    static HoldingKeyView view(const HoldingKey& k) { return {k.key, k.broker}; }
    static HoldingKeyView view(const HoldingKeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const HoldingKeyView x = view(a);
        const HoldingKeyView y = view(b);
        return x.key == y.key && x.broker == y.broker;
    }
};

// The holdings in the order of their (key, broker), and the acquisition
// dates of their lots.
struct HeldHoldings {
    std::vector<HeldHolding> holdings;
    std::string dates;  // the lots' acquisition dates as stored, one after another

    std::string_view date_of(const HeldEntry& entry) const {
        return std::string_view(dates).substr(entry.date_at, entry.date_size);
    }
};

// The held lots of each (ISIN or symbol, broker) as they are read.
class HoldingsGathered {
  public:
    // Files a lot with what is left of it, at least one unit.
    void add(int64_t id, int64_t qty, Paise cost, std::string_view isin, std::string_view symbol,
             std::string_view acq_date, std::string_view broker, std::string_view source) {
        const std::string_view key = isin.empty() ? symbol : isin;
        auto it = place_of_.find(HoldingKeyView{key, broker});
        if (it == place_of_.end()) {
            it = place_of_
                     .emplace(HoldingKey{std::string(key), std::string(broker)},
                              static_cast<uint32_t>(holdings_.size()))
                     .first;
            HeldHolding& holding = holdings_.emplace_back();
            holding.key = key;
            holding.broker = broker;
        }
        HeldHolding& holding = holdings_[it->second];
        holding.entries.push_back(
            HeldEntry{id, qty, cost, dates_.size(), static_cast<uint32_t>(acq_date.size()),
                      holding.symbol_place(symbol), parse_iso_date(acq_date).value_or(EPOCH_DATE),
                      !isin.empty(), source == "MF"});
        dates_.append(acq_date);
    }

    // The holdings in the order of their (key, broker).
    HeldHoldings take_sorted() {
        std::sort(holdings_.begin(), holdings_.end(),
                  [](const HeldHolding& a, const HeldHolding& b) {
                      if (const int keys = a.key.compare(b.key); keys != 0) return keys < 0;
                      return a.broker < b.broker;
                  });
        return HeldHoldings{std::move(holdings_), std::move(dates_)};
    }

  private:
    std::vector<HeldHolding> holdings_;
    std::string dates_;
    std::unordered_map<HoldingKey, uint32_t, HoldingKeyHash, HoldingKeyEqual> place_of_;
};

// What is left of a lot after its sales; none when a figure leaves 64 bits.
bool left_after_sales(int64_t& qty, Paise& cost, int64_t sold_qty, Paise sold_cost) {
    return !__builtin_sub_overflow(qty, sold_qty, &qty) &&
           !__builtin_sub_overflow(cost, sold_cost, &cost);
}

std::string out_of_range(int64_t lot_id) {
    return fmt::format("lot {}: what is left of it is out of range", lot_id);
}

// One lot of NOT_SOLD_OUT_QUERY with its sales summed so far, its texts
// kept until its last sale is read (in strings whose room stays from lot to
// lot).
struct ReadLot {
    int64_t id = 0;
    int64_t qty = 0;
    Paise cost = 0;
    LotSold sold;
    std::string isin;
    std::string symbol;
    std::string acq_date;
    std::string broker;
    std::string source;
};

Status add_read_lot(HoldingsGathered& gathered, const ReadLot& lot) {
    int64_t qty = lot.qty;
    Paise cost = lot.cost;
    if (!left_after_sales(qty, cost, lot.sold.qty, lot.sold.cost))
        return fail(out_of_range(lot.id));
    if (qty >= 1) {
        gathered.add(lot.id, qty, cost, lot.isin, lot.symbol, lot.acq_date, lot.broker, lot.source);
    }
    return {};
}

Status gather_not_sold_out(Book& book, Date date, HoldingsGathered& gathered) {
    auto st = book.db.prepare_cached(NOT_SOLD_OUT_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(date));
    ReadLot lot;
    bool reading = false;  // lot holds a lot whose sales may go on
    while (st->step()) {
        ColumnReader row(*st);
        const int64_t id = row.int64(0);
        if (!row.ok()) return fail(row.error());
        if (!reading || id != lot.id) {
            if (reading) {
                if (auto added = add_read_lot(gathered, lot); !added) return added;
            }
            lot.id = id;
            lot.qty = row.int64(1);
            lot.cost = row.int64(2);
            lot.isin = row.text_view(3);
            lot.symbol = row.text_view(4);
            lot.acq_date = row.text_view(5);
            lot.broker = row.text_view(6);
            lot.source = row.text_view(7);
            lot.sold = LotSold{id, 0, 0};
            if (!row.ok()) return fail(row.error());
            reading = true;
        }
        if (st->column_is_null(8)) continue;
        const LotSold sale{id, row.int64(8), row.int64(9)};
        if (!row.ok()) return fail(row.error());
        if (!add_sale(lot.sold, sale)) return fail(std::string(INTEGER_OVERFLOW));
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    if (reading) return add_read_lot(gathered, lot);
    return {};
}

Status gather_by_scans(Book& book, Date date, HoldingsGathered& gathered) {
    auto sold = SoldPerLot::read(book, date);
    if (!sold) return fail(std::move(sold).error());
    auto st = book.db.prepare_cached(HELD_FROM_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(date));
    while (st->step()) {
        ColumnReader row(*st);
        const int64_t id = row.int64(0);
        int64_t qty = row.int64(1);
        Paise cost = row.int64(2);
        if (!row.ok()) return fail(row.error());
        if (const LotSold* sale = sold->find(id);
            sale && !left_after_sales(qty, cost, sale->qty, sale->cost)) {
            return fail(out_of_range(id));
        }
        if (qty < 1) continue;
        const std::string_view isin = row.text_view(3);
        const std::string_view symbol = row.text_view(4);
        const std::string_view acq_date = row.text_view(5);
        const std::string_view broker = row.text_view(6);
        const std::string_view source = row.text_view(7);
        if (!row.ok()) return fail(row.error());
        gathered.add(id, qty, cost, isin, symbol, acq_date, broker, source);
    }
    if (auto status = st->status(); !status) return fail(std::move(status).error());
    return {};
}

// The lots held on the date with at least one unit left after the sales up
// to it, gathered per (ISIN or symbol, broker), the holdings in the order
// of their (key, broker). A sum of sales out of 64 bits fails as the
// database's SUM fails.
Result<HeldHoldings> held_holdings_on(Book& book, Date date) {
    auto lots = book.db.query_one<int64_t>(LOT_COUNT_QUERY);
    if (!lots) return fail(std::move(lots).error());
    auto sold_out = book.db.query_one<int64_t>(SOLD_OUT_COUNT_QUERY, iso_date(date));
    if (!sold_out) return fail(std::move(sold_out).error());
    const int64_t all = lots->value_or(0);
    const int64_t gone = sold_out->value_or(0);
    HoldingsGathered gathered;
    const bool mostly_sold_out = gone > all - gone;
    auto done = mostly_sold_out ? gather_not_sold_out(book, date, gathered)
                                : gather_by_scans(book, date, gathered);
    if (!done) return fail(std::move(done).error());
    return gathered.take_sorted();
}

// The holding's row. Its lots taken in the order of symbol, acquisition
// date as stored and id, as they would come among all held lots in that
// order, the first gives the ISIN and the scale; the row lists them by the
// date read from acquisition, those of one date in that order, and the last
// of them (the latest acquired, the last of equal dates) gives the symbol.
// One sort by (date read, that order) gives both.
Result<HoldingRow> holding_row(HeldHolding& holding, const HeldHoldings& held) {
    std::vector<uint32_t> rank(holding.symbols.size());
    {
        std::vector<uint32_t> by_text(holding.symbols.size());
        for (uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
        std::sort(by_text.begin(), by_text.end(), [&holding](uint32_t a, uint32_t b) {
            return holding.symbols[a] < holding.symbols[b];
        });
        for (uint32_t i = 0; i < by_text.size(); ++i) rank[by_text[i]] = i;
    }
    // The order of symbol, acquisition date as stored and id: ids are
    // distinct, so no two lots are alike in it.
    const auto before = [&rank, &held](const HeldEntry& a, const HeldEntry& b) {
        if (rank[a.symbol] != rank[b.symbol]) return rank[a.symbol] < rank[b.symbol];
        if (const int dates = held.date_of(a).compare(held.date_of(b)); dates != 0)
            return dates < 0;
        return a.id < b.id;
    };
    std::vector<HeldEntry>& entries = holding.entries;
    std::sort(entries.begin(), entries.end(), [&before](const HeldEntry& a, const HeldEntry& b) {
        if (a.acquired != b.acquired) return a.acquired < b.acquired;
        return before(a, b);
    });
    const HeldEntry* first = &entries.front();
    for (const HeldEntry& entry : entries) {
        if (before(entry, *first)) first = &entry;
    }
    HoldingRow row;
    row.broker = std::move(holding.broker);
    row.isin = first->has_isin ? holding.key : std::string();
    row.qty_scale = first->fund ? 1000 : 1;
    // The row shows the symbol of its latest acquisition, so a holding
    // renamed under the same ISIN reads with its current symbol.
    row.symbol = std::move(holding.symbols[entries.back().symbol]);
    // Summed wide: the lots' sums are checked once the row is complete.
    Int128 qty = 0;
    Int128 cost = 0;
    row.lots.reserve(entries.size());
    for (const HeldEntry& entry : entries) {
        qty += entry.qty;
        cost += entry.cost;
        row.lots.push_back(HoldingEntry{entry.qty, entry.acquired, entry.cost});
    }
    const std::optional<Paise> narrow_qty = narrow_paise(qty);
    const std::optional<Paise> narrow_cost = narrow_paise(cost);
    if (!narrow_qty || !narrow_cost)
        return fail(fmt::format("{}: the holdings are out of range", row.symbol));
    row.qty = *narrow_qty;
    row.cost = *narrow_cost;
    return row;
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
    auto held = held_holdings_on(book, date);
    if (!held) return fail(std::move(held).error());
    std::vector<HoldingRow> rows;
    rows.reserve(held->holdings.size());
    for (HeldHolding& holding : held->holdings) {
        auto row = holding_row(holding, *held);
        if (!row) return fail(std::move(row).error());
        rows.push_back(std::move(*row));
    }
    // Stable, so that rows alike in both keep the order of their (key,
    // broker); the places are sorted, and each row moved once.
    std::vector<uint32_t> order(rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&rows](uint32_t i, uint32_t j) {
        const HoldingRow& a = rows[i];
        const HoldingRow& b = rows[j];
        if (const int symbols = a.symbol.compare(b.symbol); symbols != 0) return symbols < 0;
        return a.broker < b.broker;
    });
    std::vector<HoldingRow> result;
    result.reserve(rows.size());
    for (uint32_t i : order) result.push_back(std::move(rows[i]));
    return result;
}

Result<std::vector<IssueRow>> issues_between(Book& book, Date from, Date to) {
    auto st = book.db.prepare_cached(ISSUES_QUERY);
    if (!st) return fail(std::move(st).error());
    st->bind(1, iso_date(from)).bind(2, iso_date(to));
    return st->collect_with(map_issue_row);
}

}  // namespace qm
