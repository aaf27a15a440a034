#include "engine/tradebook_expiries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <tuple>
#include <vector>

#include "charges/charge_rate_lookup.h"
#include "engine/engine_issues.h"
#include "import/option_symbol.h"
#include "text/text.h"

namespace qm {

namespace {

bool is_derivative_segment(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

// Rows that make positions: derivative segments, on the market.
bool is_position_row(const TradebookTrade& row) {
    return !row.off_market && is_derivative_segment(row.segment);
}

// +quantity for a purchase, -quantity otherwise, wide enough for any
// stored quantity.
Int128 signed_quantity(const TradebookTrade& row) {
    const Int128 qty = row.qty;
    return row.side == 'B' ? qty : -qty;
}

// A net quantity the rest of the engine can hold, and whose size it can
// take as well.
std::optional<int64_t> narrow_quantity(Int128 qty) {
    if (qty > std::numeric_limits<int64_t>::max() || qty <= std::numeric_limits<int64_t>::min()) {
        return std::nullopt;
    }
    return static_cast<int64_t>(qty);
}

void keep_latest(std::optional<Date>& latest, const std::optional<Date>& date) {
    if (date && (!latest || *date > *latest)) latest = date;
}

// Calls visit(i, rows[i]) for the rows in the order `order` gives, or in
// their own order when it is empty.
template <typename Visit>
void visit_in_order(std::span<const TradebookTrade> rows, std::span<const size_t> order,
                    Visit&& visit) {
    if (order.empty()) {
        for (size_t i = 0; i < rows.size(); ++i) visit(i, rows[i]);
    } else {
        for (const size_t i : order) visit(i, rows[i]);
    }
}

// The hash of a contract's key, spread over all its bits, so that its low
// bits serve as a place in a table.
uint64_t contract_hash(int64_t account, Segment segment, std::string_view symbol) {
    uint64_t hash = std::hash<std::string_view>{}(symbol);
    hash ^= static_cast<uint64_t>(account) * 0x9e3779b97f4a7c15ULL;
    hash ^= static_cast<uint64_t>(segment) << 56;
    hash = (hash ^ (hash >> 31)) * 0xd6e8feb86659fd93ULL;
    return hash ^ (hash >> 32);
}

// Eight bytes of a symbol from `from` on as a number that orders as the
// bytes do (a shorter rest padded with zero bytes): symbols whose first
// sixteen bytes so read differ compare as those numbers; equal ones leave it
// to the symbols.
uint64_t symbol_bytes_key(std::string_view symbol, size_t from) {
    uint64_t key = 0;
    for (size_t i = from; i < from + 8; ++i) {
        key = (key << 8) | (i < symbol.size() ? static_cast<unsigned char>(symbol[i]) : 0u);
    }
    return key;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_capital(char c) { return c >= 'A' && c <= 'Z'; }

// The rest of a contract symbol after its underlying: two year digits and a
// three-letter month ("24DEC"), then what tells the contract ("FUT",
// "1900CE"). None when the symbol does not begin with the underlying so.
std::optional<std::string_view> contract_after_underlying(std::string_view contract,
                                                          std::string_view underlying) {
    if (!contract.starts_with(underlying)) return std::nullopt;
    const std::string_view rest = contract.substr(underlying.size());
    if (rest.size() < 5) return std::nullopt;
    if (!is_ascii_digit(rest[0]) || !is_ascii_digit(rest[1])) return std::nullopt;
    if (!is_ascii_capital(rest[2]) || !is_ascii_capital(rest[3]) || !is_ascii_capital(rest[4])) {
        return std::nullopt;
    }
    return rest.substr(5);
}

// The settlement the delivery row gives the FNO position with net
// quantity n, or none when the row does not settle it. same_day are the
// delivery rows of the row's account on the expiry, in row order.
std::optional<DeliverySettlement> settlement_by_delivery(std::span<const TradebookTrade> rows,
                                                         std::span<const size_t> same_day,
                                                         size_t delivery_row,
                                                         std::string_view contract, int64_t n) {
    const TradebookTrade& delivery = rows[delivery_row];
    const std::string_view underlying = delivery.symbol;
    const auto what = contract_after_underlying(contract, underlying);
    if (!what) return std::nullopt;
    if (*what == "FUT") {
        // The final settlement price is best read from a delivery on the
        // side of the position; any delivery row of the share will do else.
        Decimal price = delivery.price;
        for (const size_t i : same_day) {
            const TradebookTrade& row = rows[i];
            if (row.symbol != underlying) continue;
            if ((row.side == 'B') != (n > 0)) continue;
            price = row.price;
            break;
        }
        return DeliverySettlement{
            delivery_row, price,
            fmt::format("closed at the final settlement price {}", price.to_string()), n > 0};
    }
    const bool call = what->ends_with("CE");
    if (what->size() < 2 || !(call || what->ends_with("PE"))) return std::nullopt;
    const auto strike = Decimal::parse(what->substr(0, what->size() - 2));
    if (!strike) return std::nullopt;
    return DeliverySettlement{
        delivery_row, Decimal(),
        fmt::format("exercised: delivery at the strike {}, option closed at nil",
                    strike->to_string()),
        call == (n > 0)};
}

}  // namespace

namespace {

// One contract of the position rows: its key (the symbol viewed in the
// rows, its bytes also held here when they fit, so that telling a row's
// contract reads no other row) and the key's hash; the sums of its rows for
// the position table, and for a future what the futures position book keeps
// of it.
struct ContractSums {
    int64_t account = 0;
    Segment segment = Segment::Fno;
    bool future = false;      // no option symbol
    bool in_futures = false;  // a row of it entered the futures position book
    char held[32] = {};       // the symbol's bytes when it has no more
    std::string_view symbol;
    uint64_t hash = 0;
    Int128 net = 0;
    std::optional<Date> expiry;
    size_t last_row = 0;
    std::optional<Date> futures_expiry;
    std::vector<std::pair<Date, int64_t>> entries;  // (trade date, signed quantity), row order

    bool is(int64_t other_account, Segment other_segment, std::string_view other_symbol) const {
        if (account != other_account || segment != other_segment) return false;
        if (symbol.size() != other_symbol.size()) return false;
        if (symbol.size() <= sizeof held) {
            return std::memcmp(held, other_symbol.data(), other_symbol.size()) == 0;
        }
        return symbol == other_symbol;
    }
};

// The contracts of the position rows (FNO, COMM and CDS, on the market) in
// the order of their first rows, each row added in the given order: every
// row to its contract's sums, and a row of a future whose signed quantity
// has a 64-bit form to the contract's futures entries as well. An
// open-addressing table of contract numbers finds a row's contract by its
// key's hash.
// When given deliveries, fills them as index_delivery_rows does in the same
// pass.
std::vector<ContractSums> sum_contracts(std::span<const TradebookTrade> rows,
                                        std::span<const size_t> order,
                                        DeliveryRows* deliveries = nullptr) {
    std::vector<ContractSums> contracts;
    std::vector<uint32_t> table(64, 0);  // contract number + 1; 0 for a free place
    const auto free_place = [&](uint64_t hash) {
        const size_t mask = table.size() - 1;
        size_t at = hash & mask;
        while (table[at] != 0) at = (at + 1) & mask;
        return at;
    };
    visit_in_order(rows, order, [&](size_t i, const TradebookTrade& row) {
        if (deliveries != nullptr && row.devolved_or_physical && row.segment == Segment::Cash) {
            (*deliveries)[{row.broker_account_id, row.trade_date}].push_back(i);
        }
        if (!is_position_row(row)) return;
        const uint64_t hash = contract_hash(row.broker_account_id, row.segment, row.symbol);
        const size_t mask = table.size() - 1;
        size_t at = hash & mask;
        ContractSums* sums = nullptr;
        for (; table[at] != 0; at = (at + 1) & mask) {
            ContractSums& held = contracts[table[at] - 1];
            if (held.hash == hash && held.is(row.broker_account_id, row.segment, row.symbol)) {
                sums = &held;
                break;
            }
        }
        if (sums == nullptr) {
            // At most half the places taken.
            if ((contracts.size() + 1) * 2 > table.size()) {
                table.assign(table.size() * 2, 0);
                for (size_t k = 0; k < contracts.size(); ++k) {
                    table[free_place(contracts[k].hash)] = static_cast<uint32_t>(k + 1);
                }
                at = free_place(hash);
            }
            ContractSums& added = contracts.emplace_back();
            added.account = row.broker_account_id;
            added.segment = row.segment;
            added.future = !is_option_symbol(row.symbol);
            added.symbol = row.symbol;
            if (row.symbol.size() <= sizeof added.held) {
                std::memcpy(added.held, row.symbol.data(), row.symbol.size());
            }
            added.hash = hash;
            table[at] = static_cast<uint32_t>(contracts.size());
            sums = &added;
        }
        const Int128 signed_qty = signed_quantity(row);
        sums->net += signed_qty;
        keep_latest(sums->expiry, row.expiry);
        sums->last_row = i;
        // Only a sale of the lowest 64-bit quantity has no signed form.
        if (sums->future && signed_qty <= std::numeric_limits<int64_t>::max()) {
            sums->in_futures = true;
            keep_latest(sums->futures_expiry, row.expiry);
            sums->entries.emplace_back(row.trade_date, static_cast<int64_t>(signed_qty));
        }
    });
    return contracts;
}

// The position table of the contracts: in key order (the views compare as
// the keys' strings do), most comparisons settled by the symbols' first
// sixteen bytes, those whose net quantity has no 64-bit form left out.
DerivativePositionTable positions_of(const std::vector<ContractSums>& contracts) {
    struct Ordered {
        int64_t account = 0;
        Segment segment = Segment::Fno;
        uint64_t head = 0;  // symbol bytes 0 to 7
        uint64_t next = 0;  // symbol bytes 8 to 15
        uint32_t contract = 0;
    };
    std::vector<Ordered> ordered;
    ordered.reserve(contracts.size());
    for (size_t k = 0; k < contracts.size(); ++k) {
        const std::string_view symbol = contracts[k].symbol;
        ordered.push_back(Ordered{contracts[k].account, contracts[k].segment,
                                  symbol_bytes_key(symbol, 0), symbol_bytes_key(symbol, 8),
                                  static_cast<uint32_t>(k)});
    }
    std::sort(ordered.begin(), ordered.end(), [&](const Ordered& a, const Ordered& b) {
        if (a.account != b.account) return a.account < b.account;
        if (a.segment != b.segment) return a.segment < b.segment;
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        return contracts[a.contract].symbol < contracts[b.contract].symbol;
    });
    DerivativePositionTable positions;
    for (const Ordered& entry : ordered) {
        const ContractSums& sum = contracts[entry.contract];
        const auto net = narrow_quantity(sum.net);
        if (!net) continue;
        positions.emplace_hint(
            positions.end(),
            DerivativePositionKey{sum.account, sum.segment, std::string(sum.symbol)},
            DerivativePosition{*net, sum.expiry, sum.last_row});
    }
    return positions;
}

// The futures position book of the contracts, their entries moved out.
FuturesPositionBook futures_of(std::vector<ContractSums>& contracts) {
    FuturesPositionBook book;
    for (ContractSums& sum : contracts) {
        if (!sum.in_futures) continue;
        book[{sum.account, sum.segment}].emplace(
            std::string(sum.symbol), FuturesContract{sum.futures_expiry, std::move(sum.entries)});
    }
    return book;
}

}  // namespace

DerivativePositionTable build_derivative_positions(std::span<const TradebookTrade> rows,
                                                   std::span<const size_t> order) {
    return positions_of(sum_contracts(rows, order));
}

std::optional<IndexOptionSymbol> parse_index_option_symbol(std::string_view symbol) {
    const bool call = symbol.ends_with("CE");
    if (!call && !symbol.ends_with("PE")) return std::nullopt;
    for (std::string_view name : INDEX_OPTION_NAMES) {
        if (!symbol.starts_with(name)) continue;
        const std::string_view rest = symbol.substr(name.size());
        if (rest.size() < 2 || !is_ascii_digit(rest[0]) || !is_ascii_digit(rest[1])) continue;
        // Year digits, then three characters of month or weekly code.
        if (rest.size() < 2 + 3 + 2) return std::nullopt;
        const std::string_view strike_text = rest.substr(5, rest.size() - 5 - 2);
        if (!is_ascii_digits(strike_text)) return std::nullopt;
        const auto strike = Decimal::parse(strike_text);
        if (!strike) return std::nullopt;
        return IndexOptionSymbol{std::string(name), *strike, call};
    }
    return std::nullopt;
}

ExpiringIndexOptions collect_expiring_index_options(const DerivativePositionTable& table,
                                                    std::span<const TradebookTrade> rows,
                                                    Date today) {
    ExpiringIndexOptions options;
    for (const auto& [key, position] : table) {
        const auto index = parse_index_option_symbol(key.symbol);
        if (!index) continue;
        if (!position.expiry || *position.expiry >= today || position.net_qty == 0) continue;
        if (position.last_row >= rows.size()) continue;
        const TradebookTrade& last = rows[position.last_row];
        options[ExpiryDayKey{key.broker_account_id, *position.expiry, key.segment}].push_back(
            ExpiringIndexOption{key.symbol, last.broker_label, last.broker, index->index_name,
                                index->strike, position.net_qty, last.ledger_account_id,
                                index->is_call});
    }
    return options;
}

DeliveryRows index_delivery_rows(std::span<const TradebookTrade> rows,
                                 std::span<const size_t> order) {
    DeliveryRows index;
    visit_in_order(rows, order, [&](size_t i, const TradebookTrade& row) {
        if (!row.devolved_or_physical || row.segment != Segment::Cash) return;
        index[{row.broker_account_id, row.trade_date}].push_back(i);
    });
    return index;
}

std::optional<DeliverySettlement> find_delivery_settlement(std::span<const TradebookTrade> rows,
                                                           const DeliveryRows& deliveries,
                                                           const DerivativePositionKey& key,
                                                           const DerivativePosition& position) {
    if (!position.expiry || position.net_qty == 0 || key.segment != Segment::Fno) {
        return std::nullopt;
    }
    const auto found = deliveries.find({key.broker_account_id, *position.expiry});
    if (found == deliveries.end()) return std::nullopt;
    const std::span<const size_t> same_day = found->second;
    for (const size_t i : same_day) {
        if (i >= rows.size()) break;
        if (auto settled =
                settlement_by_delivery(rows, same_day, i, key.symbol, position.net_qty)) {
            return settled;
        }
    }
    return std::nullopt;
}

PlannedSettlements plan_delivery_settlements(const DerivativePositionTable& table,
                                             std::span<const TradebookTrade> rows,
                                             const DeliveryRows& deliveries) {
    PlannedSettlements planned;
    if (deliveries.empty()) return planned;
    for (const auto& [key, position] : table) {
        const auto settled = find_delivery_settlement(rows, deliveries, key, position);
        if (!settled) continue;
        const Date expiry = *position.expiry;
        const int64_t n = position.net_qty;
        const int64_t size = n > 0 ? n : -n;
        planned.issues.push_back(
            {expiry,
             fmt::format("Expiry {}: {} {} {} settled by delivery ({} {} {}); {}.",
                         format_date(expiry, "%d-%m-%Y"), key.symbol, n > 0 ? "long" : "short",
                         size, settled->bought ? "bought" : "sold", size, rows[settled->row].symbol,
                         settled->description)});
        NoteTrade trade;
        trade.symbol = key.symbol;
        trade.qty = size;
        trade.side = n > 0 ? 'S' : 'B';
        trade.segment = Segment::Fno;
        // A sale closes a long position, a purchase a short one.
        trade.net_total = trade_value_paise(settled->price, size, Segment::Fno, trade.side);
        planned.closing[{expiry, key.broker_account_id}].push_back(std::move(trade));
    }
    return planned;
}

namespace {

// settle_delivery_expiries with the delivery rows indexed already. Nothing
// else is written in between: the issues stand in the order each
// settlement was found.
Result<ExpiryClosingTrades> settle_by_deliveries(RebuildContext& context,
                                                 const DerivativePositionTable& table,
                                                 std::span<const TradebookTrade> rows,
                                                 const DeliveryRows& deliveries) {
    PlannedSettlements planned = plan_delivery_settlements(table, rows, deliveries);
    for (const PlannedIssue& issue : planned.issues) {
        if (auto done = info_issue(context, issue.date, issue.text); !done) {
            return fail(done.error());
        }
    }
    return std::move(planned.closing);
}

}  // namespace

Result<ExpiryClosingTrades> settle_delivery_expiries(RebuildContext& context,
                                                     const DerivativePositionTable& table,
                                                     std::span<const TradebookTrade> rows,
                                                     std::span<const size_t> order) {
    return settle_by_deliveries(context, table, rows, index_delivery_rows(rows, order));
}

FuturesPositionBook build_futures_position_book(std::span<const TradebookTrade> rows,
                                                std::span<const size_t> order) {
    std::vector<ContractSums> contracts = sum_contracts(rows, order);
    return futures_of(contracts);
}

bool futures_open(const FuturesPositionBook& book, int64_t broker_account_id, Segment segment,
                  Date date) {
    const auto found = book.find({broker_account_id, segment});
    if (found == book.end()) return false;
    for (const auto& [symbol, contract] : found->second) {
        if (contract.expiry && *contract.expiry < date) continue;
        Int128 net = 0;
        for (const auto& [trade_date, qty] : contract.entries) {
            if (trade_date < date) net += qty;
        }
        if (net != 0) return true;
    }
    return false;
}

FuturesOpenDays::FuturesOpenDays(const FuturesPositionBook& book) {
    for (const auto& [key, contracts] : book) {
        std::vector<Span> spans;
        for (const auto& [symbol, contract] : contracts) {
            // The net quantity on a day is that of the trades before it: it
            // changes the day after each trade date.
            std::vector<std::pair<Date, int64_t>> entries = contract.entries;
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            Int128 net = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                net += entries[i].second;
                if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
                if (net == 0) continue;
                Span span{add_days(entries[i].first, 1), std::nullopt};
                if (i + 1 < entries.size()) span.last = entries[i + 1].first;
                // A contract expired before the day does not count.
                if (contract.expiry && (!span.last || *contract.expiry < *span.last)) {
                    span.last = contract.expiry;
                }
                if (span.last && *span.last < span.first) continue;
                spans.push_back(span);
            }
        }
        std::sort(spans.begin(), spans.end(),
                  [](const Span& a, const Span& b) { return a.first < b.first; });
        std::vector<Span>& merged = spans_[key];
        for (const Span& span : spans) {
            if (!merged.empty()) {
                Span& last = merged.back();
                if (!last.last) continue;
                if (span.first <= *last.last) {
                    if (!span.last || *span.last > *last.last) last.last = span.last;
                    continue;
                }
            }
            merged.push_back(span);
        }
    }
}

bool FuturesOpenDays::open(int64_t broker_account_id, Segment segment, Date date) const {
    const auto found = spans_.find({broker_account_id, segment});
    if (found == spans_.end()) return false;
    const std::vector<Span>& spans = found->second;
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), date,
                         [](Date day, const Span& span) { return day < span.first; });
    if (after == spans.begin()) return false;
    const Span& span = *std::prev(after);
    return !span.last || date <= *span.last;
}

Result<TradebookExpiries> collect_tradebook_expiries(RebuildContext& context,
                                                     std::span<const TradebookTrade> rows,
                                                     Date today, std::span<const size_t> order) {
    // One pass over the rows gives the position table, the delivery rows
    // and the futures position book.
    DeliveryRows deliveries;
    std::vector<ContractSums> contracts = sum_contracts(rows, order, &deliveries);
    const DerivativePositionTable table = positions_of(contracts);
    TradebookExpiries expiries;
    expiries.index_options = collect_expiring_index_options(table, rows, today);
    auto closing = settle_by_deliveries(context, table, rows, deliveries);
    if (!closing) return fail(closing.error());
    expiries.closing_trades = std::move(*closing);
    expiries.futures = futures_of(contracts);
    return expiries;
}

}  // namespace qm
