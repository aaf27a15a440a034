// The trade-book note stage as it was before its rows were read once into
// views, grouped in place and priced on several threads: a faithful copy
// kept for the tests that compare the two on generated books.
#include "engine/tradebook_stage_legacy.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "charges/charge_estimate.h"
#include "charges/charge_overrides.h"
#include "charges/charge_rate_lookup.h"
#include "db/book.h"
#include "db/charge_rates.h"
#include "db/column_reader.h"
#include "engine/contract_notes.h"
#include "engine/engine_issues.h"
#include "engine/fifo_lots.h"
#include "engine/index_expiry_settlement.h"
#include "engine/ledger_evidence.h"
#include "engine/ledger_loading.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_expiries.h"
#include "engine/tradebook_rows.h"
#include "gsec/tbill.h"
#include "import/option_symbol.h"
#include "text/text.h"

namespace qm::legacy_tb {

// --- charge estimate -----------------------------------------------------------
const ChargeRate* old_find_charge_rate(const ChargeRateIndex& index, std::string_view head,
                                       std::string_view broker, Date trade_date,
                                       const ChargeFill& fill);
namespace {

constexpr std::string_view GST_HEAD = "GST";

// Heads whose amounts GST is charged on.
bool is_gst_base_head(ChargeHead head) {
    return head == ChargeHead::Brokerage || head == ChargeHead::Exch ||
           head == ChargeHead::Clearing || head == ChargeHead::Sebi;
}

// value x pct / 100, or none when it overflows.
std::optional<Decimal> percent_of(const Decimal& value, const Decimal& pct) {
    auto product = value.checked_mul(pct);
    if (!product) return std::nullopt;
    return product->checked_div(Decimal::from_int(100));
}

// The rows the fills of one note take under one head. Fills that differ
// only in order and value take the same row, so each distinct segment,
// exchange, product and side is looked up once (the first few of them; any
// more are looked up every time). Keeps views of the fills' texts.
class HeadRates {
  public:
    HeadRates(const ChargeRateIndex& index, std::string_view head, std::string_view broker,
              Date trade_date)
        : index_(index), head_(head), broker_(broker), trade_date_(trade_date) {}

    const ChargeRate* find(const ChargeFill& fill) {
        for (const Seen& seen : seen_) {
            if (seen.segment == fill.segment && seen.side == fill.side &&
                seen.exchange == fill.exchange && seen.product == fill.product) {
                return seen.rate;
            }
        }
        const ChargeRate* rate = old_find_charge_rate(index_, head_, broker_, trade_date_, fill);
        if (seen_.size() < MAX_SEEN) {
            seen_.push_back({fill.exchange, fill.product, fill.segment, fill.side, rate});
        }
        return rate;
    }

  private:
    static constexpr size_t MAX_SEEN = 16;
    struct Seen {
        std::string_view exchange;
        std::string_view product;
        Segment segment;
        char side;
        const ChargeRate* rate;
    };
    const ChargeRateIndex& index_;
    std::string_view head_;
    std::string_view broker_;
    Date trade_date_;
    std::vector<Seen> seen_;
};

// What one note's fills look like to every head: which of them share a
// segment, exchange, product and side (and so a rate row under any head),
// and the place of each fill's order among the note's orders by text.
struct NoteFills {
    std::span<const ChargeFill> fills;
    std::vector<size_t> kinds;       // the first fill of each kind
    std::vector<uint32_t> kind_of;   // per fill
    std::vector<uint32_t> order_of;  // per fill: equal orders equal, in text order
};

NoteFills sort_note_fills(std::span<const ChargeFill> fills) {
    NoteFills out;
    out.fills = fills;
    out.kind_of.resize(fills.size());
    for (size_t i = 0; i < fills.size(); ++i) {
        const ChargeFill& fill = fills[i];
        size_t k = 0;
        for (; k < out.kinds.size(); ++k) {
            const ChargeFill& seen = fills[out.kinds[k]];
            if (seen.segment == fill.segment && seen.side == fill.side &&
                seen.exchange == fill.exchange && seen.product == fill.product) {
                break;
            }
        }
        if (k == out.kinds.size()) out.kinds.push_back(i);
        out.kind_of[i] = static_cast<uint32_t>(k);
    }
    std::vector<size_t> by_order(fills.size());
    for (size_t i = 0; i < by_order.size(); ++i) by_order[i] = i;
    std::stable_sort(by_order.begin(), by_order.end(),
                     [&](size_t a, size_t b) { return fills[a].order_id < fills[b].order_id; });
    out.order_of.resize(fills.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < by_order.size(); ++k) {
        if (k > 0 && fills[by_order[k - 1]].order_id != fills[by_order[k]].order_id) ++rank;
        out.order_of[by_order[k]] = rank;
    }
    return out;
}

// The head's total in paise; 0 when nothing matched or the total is out of
// range. The fills of one order that one rate row prices form a group
// (keyed by the row's place in the list rather than its id, so rows of a
// list that does not come from a book, ids all 0, stay apart): its parts
// value x pct / 100 are summed in fill order, the row's per_order added once
// and the sum capped at max_per_order; the groups are totalled in the order
// of their order ids' texts, then rows' places.
Paise estimate_head(const ChargeRateIndex& index, std::string_view head, std::string_view broker,
                    Date trade_date, const NoteFills& note) {
    const ChargeRate* first = index.rates().data();
    std::vector<const ChargeRate*> kind_rates(note.kinds.size());
    for (size_t k = 0; k < note.kinds.size(); ++k) {
        kind_rates[k] =
            old_find_charge_rate(index, head, broker, trade_date, note.fills[note.kinds[k]]);
    }
    struct Entry {
        uint32_t order;
        uint32_t fill;
        size_t row;
    };
    std::vector<Entry> entries;
    entries.reserve(note.fills.size());
    bool round_to_rupee = false;
    for (size_t i = 0; i < note.fills.size(); ++i) {
        const ChargeRate* rate = kind_rates[note.kind_of[i]];
        if (rate == nullptr) continue;
        round_to_rupee = round_to_rupee || rate->rounding == ChargeRounding::RoundRupee;
        entries.push_back(
            {note.order_of[i], static_cast<uint32_t>(i), static_cast<size_t>(rate - first)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.order != b.order) return a.order < b.order;
        if (a.row != b.row) return a.row < b.row;
        return a.fill < b.fill;
    });

    Decimal total;
    for (size_t begin = 0; begin < entries.size();) {
        size_t end = begin + 1;
        while (end < entries.size() && entries[end].order == entries[begin].order &&
               entries[end].row == entries[begin].row) {
            ++end;
        }
        const ChargeRate& rate = first[entries[begin].row];
        Decimal sum;
        for (size_t e = begin; e < end; ++e) {
            auto part = percent_of(note.fills[entries[e].fill].value, rate.pct);
            auto next = part ? sum.checked_add(*part) : std::nullopt;
            if (!next) return 0;
            sum = *next;
        }
        auto amount = sum.checked_add(rate.per_order);
        if (!amount) return 0;
        if (rate.max_per_order && *rate.max_per_order < *amount) amount = *rate.max_per_order;
        auto next = total.checked_add(*amount);
        if (!next) return 0;
        total = *next;
        begin = end;
    }
    if (round_to_rupee) total = total.round_dp(0, RoundingMode::HalfAwayFromZero);
    return to_paise(total);
}

}  // namespace

const ChargeRate* old_find_charge_rate(const ChargeRateIndex& index, std::string_view head,
                                       std::string_view broker, Date trade_date,
                                       const ChargeFill& fill) {
    return index.find(head, broker, trade_date, fill.segment, fill.exchange, fill.product,
                      fill.side);
}

std::vector<EstimatedCharge> old_estimate_note_charges(const ChargeRateIndex& rates,
                                                       std::string_view broker, Date trade_date,
                                                       std::span<const ChargeFill> fills) {
    std::vector<EstimatedCharge> charges;
    // In paise; each amount fits in 64 bits and the decimal holds far more.
    Decimal gst_base_paise;
    const NoteFills note = sort_note_fills(fills);
    for (std::string_view head_text : CHARGE_RATE_HEADS) {
        if (head_text == GST_HEAD) continue;
        const Paise amount = estimate_head(rates, head_text, broker, trade_date, note);
        // The head table holds only heads that parse.
        const ChargeHead head = *parse_charge_head(head_text);
        if (is_gst_base_head(head)) {
            gst_base_paise = *gst_base_paise.checked_add(Decimal::from_int(amount));
        }
        if (amount != 0) charges.push_back({head, amount});
    }

    if (fills.empty()) return charges;
    ChargeFill probe{fills.front().order_id, "*", "*",
                     fills.front().value,    '*', fills.front().segment};
    const ChargeRate* gst = old_find_charge_rate(rates, GST_HEAD, broker, trade_date, probe);
    if (gst == nullptr) return charges;
    auto base = gst_base_paise.checked_div(Decimal::from_int(100));
    auto tax = base ? percent_of(*base, gst->pct) : std::nullopt;
    const Paise amount = tax ? to_paise(*tax) : 0;
    if (amount != 0) charges.push_back({ChargeHead::Igst, amount});
    return charges;
}

std::vector<NoteTrade> old_estimate_trade_brokerage(
    std::span<const TradebookTrade> trades, std::span<const std::vector<ChargeFill>> fill_groups,
    TradeIndexRange range, const ChargeRateIndex& rates, std::string_view broker, Date trade_date) {
    std::vector<NoteTrade> lines;
    HeadRates brokerage_rates(rates, "BROKERAGE", broker, trade_date);
    const size_t end = std::min(range.end, trades.size());
    for (size_t k = range.begin; k < end; ++k) {
        Decimal brokerage;
        if (k < fill_groups.size()) {
            for (const ChargeFill& fill : fill_groups[k]) {
                const ChargeRate* rate = brokerage_rates.find(fill);
                if (rate == nullptr) continue;
                auto part = percent_of(fill.value, rate->pct);
                auto sum = part ? brokerage.checked_add(*part) : std::nullopt;
                if (sum) brokerage = *sum;
            }
        }
        lines.push_back(build_trade_value_line(trades[k], brokerage));
    }
    return lines;
}

std::vector<ChargeRate> old_collect_mf_gst_rates(std::span<const ChargeRate> rates) {
    std::vector<ChargeRate> taken;
    ChargeRateCursor cursor{rates};
    while (auto rate = next_mf_or_gst_rate(cursor)) taken.push_back(std::move(*rate));
    return taken;
}

// --- expiries ---------------------------------------------------------------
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

DerivativePositionTable old_build_derivative_positions(std::span<const TradebookTrade> rows) {
    struct Summed {
        Int128 net = 0;
        std::optional<Date> expiry;
        size_t last_row = 0;
    };
    std::map<DerivativePositionKey, Summed> sums;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TradebookTrade& row = rows[i];
        if (!is_position_row(row)) continue;
        Summed& sum = sums[DerivativePositionKey{row.broker_account_id, row.segment, row.symbol}];
        sum.net += signed_quantity(row);
        keep_latest(sum.expiry, row.expiry);
        sum.last_row = i;
    }
    DerivativePositionTable table;
    for (auto& [key, sum] : sums) {
        const auto net = narrow_quantity(sum.net);
        if (!net) continue;
        table.emplace_hint(table.end(), key, DerivativePosition{*net, sum.expiry, sum.last_row});
    }
    return table;
}

std::optional<IndexOptionSymbol> old_parse_index_option_symbol(std::string_view symbol) {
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

ExpiringIndexOptions old_collect_expiring_index_options(const DerivativePositionTable& table,
                                                        std::span<const TradebookTrade> rows,
                                                        Date today) {
    ExpiringIndexOptions options;
    for (const auto& [key, position] : table) {
        const auto index = old_parse_index_option_symbol(key.symbol);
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

DeliveryRows old_index_delivery_rows(std::span<const TradebookTrade> rows) {
    DeliveryRows index;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TradebookTrade& row = rows[i];
        if (!row.devolved_or_physical || row.segment != Segment::Cash) continue;
        index[{row.broker_account_id, row.trade_date}].push_back(i);
    }
    return index;
}

std::optional<DeliverySettlement> old_find_delivery_settlement(std::span<const TradebookTrade> rows,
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

Result<ExpiryClosingTrades> old_settle_delivery_expiries(RebuildContext& context,
                                                         const DerivativePositionTable& table,
                                                         std::span<const TradebookTrade> rows) {
    const DeliveryRows deliveries = old_index_delivery_rows(rows);
    ExpiryClosingTrades closing;
    if (deliveries.empty()) return closing;
    for (const auto& [key, position] : table) {
        const auto settled = old_find_delivery_settlement(rows, deliveries, key, position);
        if (!settled) continue;
        const Date expiry = *position.expiry;
        const int64_t n = position.net_qty;
        const int64_t size = n > 0 ? n : -n;
        const std::string text =
            fmt::format("Expiry {}: {} {} {} settled by delivery ({} {} {}); {}.",
                        format_date(expiry, "%d-%m-%Y"), key.symbol, n > 0 ? "long" : "short", size,
                        settled->bought ? "bought" : "sold", size, rows[settled->row].symbol,
                        settled->description);
        if (auto done = info_issue(context, expiry, text); !done) return fail(done.error());
        NoteTrade trade;
        trade.symbol = key.symbol;
        trade.qty = size;
        trade.side = n > 0 ? 'S' : 'B';
        trade.segment = Segment::Fno;
        // A sale closes a long position, a purchase a short one.
        trade.net_total = trade_value_paise(settled->price, size, Segment::Fno, trade.side);
        closing[{expiry, key.broker_account_id}].push_back(std::move(trade));
    }
    return closing;
}

FuturesPositionBook old_build_futures_position_book(std::span<const TradebookTrade> rows) {
    FuturesPositionBook book;
    for (const TradebookTrade& row : rows) {
        if (!is_position_row(row) || is_option_symbol(row.symbol)) continue;
        const Int128 signed_qty = signed_quantity(row);
        // Only a sale of the lowest 64-bit quantity has no signed form.
        if (signed_qty > std::numeric_limits<int64_t>::max()) continue;
        auto& contracts = book[{row.broker_account_id, row.segment}];
        auto found = contracts.find(row.symbol);
        if (found == contracts.end())
            found = contracts.emplace(row.symbol, FuturesContract{}).first;
        keep_latest(found->second.expiry, row.expiry);
        found->second.entries.emplace_back(row.trade_date, static_cast<int64_t>(signed_qty));
    }
    return book;
}

Result<TradebookExpiries> old_collect_tradebook_expiries(RebuildContext& context,
                                                         std::span<const TradebookTrade> rows,
                                                         Date today) {
    const DerivativePositionTable table = old_build_derivative_positions(rows);
    TradebookExpiries expiries;
    expiries.index_options = old_collect_expiring_index_options(table, rows, today);
    auto closing = old_settle_delivery_expiries(context, table, rows);
    if (!closing) return fail(closing.error());
    expiries.closing_trades = std::move(*closing);
    expiries.futures = old_build_futures_position_book(rows);
    return expiries;
}

// --- the notes -----------------------------------------------------------------
std::vector<NoteTrade> old_collect_trade_value_lines(std::span<const TradebookTrade> rows);
std::vector<ChargeFill> old_collect_trade_fill_values(std::span<const TradebookTrade> rows,
                                                      Segment segment);
std::vector<std::vector<ChargeFill>> old_collect_tradebook_fills(
    std::span<const TradebookTrade> rows);
std::vector<NoteCharge> old_negate_charge_amounts(std::span<const EstimatedCharge> charges,
                                                  Segment segment);
std::vector<std::string> old_collect_head_amounts(std::span<const EstimatedCharge> charges);
namespace {

// ---------------------------------------------------------------------------
// 1. reading the trade book and the contract-note ISINs
// ---------------------------------------------------------------------------

// The trade book's own columns; each row's broker account comes from
// BROKER_ACCOUNTS_SQL, read once, and a row whose account is not there is
// left out, as a join would leave it.
constexpr std::string_view TRADEBOOK_SQL =
    "SELECT broker_account_id, trade_date, segment, exchange, symbol, isin, side, qty, price, "
    "order_id, off_market, expiry, trade_id, exec_time\n"
    "FROM tradebook ORDER BY id";

constexpr std::string_view BROKER_ACCOUNTS_SQL =
    "SELECT id, account_id, broker||' '||client_code, broker FROM broker_accounts";

constexpr std::string_view TRADEBOOK_COUNT_SQL = "SELECT COUNT(*) FROM tradebook";

// In id order, so that of a symbol's several ISINs the earliest trade's wins
// whatever index the query plan uses.
constexpr std::string_view CONTRACT_NOTE_ISINS_SQL =
    "SELECT symbol, isin FROM trades WHERE isin<>'' ORDER BY id";

constexpr std::string_view TB_NOTES_INSERT_SQL =
    "INSERT OR REPLACE INTO tb_notes(broker_account_id,trade_date,segment,trades,net,charges,"
    "corrected) VALUES(?1,?2,?3,?4,?5,?6,?7)";

// The broker-account columns of the trade book's rows, by broker account
// id: none for an account whose columns are not all of their types (its
// rows are left out).
struct TradebookAccount {
    int64_t ledger_account_id = 0;
    std::string broker_label;
    std::string broker;
};
using TradebookAccounts = std::map<int64_t, std::optional<TradebookAccount>>;

Result<TradebookAccounts> load_tradebook_accounts(Book& book) {
    auto st = book.db.prepare_cached(BROKER_ACCOUNTS_SQL);
    if (!st) return fail(std::move(st).error());
    TradebookAccounts accounts;
    while (st->step()) {
        ColumnReader col(*st);
        const int64_t id = col.int64(0);
        if (!col.ok()) continue;  // no row of the trade book can join it
        TradebookAccount account;
        account.ledger_account_id = col.int64(1);
        account.broker_label = col.text(2);
        account.broker = col.text(3);
        accounts[id] = col.ok() ? std::optional(std::move(account)) : std::nullopt;
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return accounts;
}

// The current row of TRADEBOOK_SQL with its account's columns, as views
// (into the statement's row and the account); none when a value is not of
// its type or the account is unknown or does not read.
std::optional<TradebookRowView> view_tradebook_row(Statement& row,
                                                   const TradebookAccounts& accounts) {
    ColumnReader col(row);
    TradebookRowView raw;
    raw.broker_account_id = col.int64(0);
    if (!col.ok()) return std::nullopt;
    const auto account = accounts.find(raw.broker_account_id);
    if (account == accounts.end() || !account->second) return std::nullopt;
    raw.ledger_account_id = account->second->ledger_account_id;
    raw.broker_label = account->second->broker_label;
    raw.broker = account->second->broker;
    raw.trade_date = col.text_view(1);
    raw.segment = col.text_view(2);
    raw.exchange = col.text_view(3);
    raw.symbol = col.text_view(4);
    raw.isin = col.text_view(5);
    raw.side = col.text_view(6);
    raw.qty = col.int64(7);
    raw.price = col.text_view(8);
    raw.order_id = col.text_view(9);
    raw.off_market = col.int64(10) != 0;
    raw.expiry = col.opt_text_view(11);
    raw.trade_id = col.text_view(12);
    raw.exec_time = col.text_view(13);
    if (!col.ok()) return std::nullopt;
    return raw;
}

// Whether a date text is in the storage form "YYYY-MM-DD". Such texts sort
// byte by byte as their dates do, and each is iso_date of its date.
bool is_storage_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The first eight bytes of a text as a number that orders as the bytes do
// (shorter texts padded with zero bytes): texts whose keys differ compare as
// their keys; equal keys leave it to the texts.
uint64_t byte_order_key(std::string_view text) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) {
        key = (key << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    return key;
}

}  // namespace

// The rows in the order of their trade-date and execution-time texts, then
// their ids: read in id order and sorted here by the two texts compared byte
// by byte as the table's columns (TEXT, binary collation) sort. Rows whose
// columns are not all of their types are left out before. While every date
// text is in the storage form the dates stand in for the texts.
Result<std::vector<TradebookTrade>> old_load_tradebook_trades(Book& book) {
    auto accounts = load_tradebook_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    auto st = book.db.prepare_cached(TRADEBOOK_SQL);
    if (!st) return fail(std::move(st).error());
    auto count = book.db.query_one<int64_t>(TRADEBOOK_COUNT_SQL);
    if (!count) return fail(std::move(count).error());
    std::vector<TradebookTrade> rows;
    rows.reserve(static_cast<size_t>(std::max<int64_t>(count->value_or(0), 0)));
    // Filled only once a date text not in the storage form turns up.
    std::vector<std::string> date_texts;
    while (st->step()) {
        auto raw = view_tradebook_row(*st, *accounts);
        if (!raw) continue;
        auto trade = parse_tradebook_row(*raw);
        if (!trade) continue;
        if (date_texts.empty() && !is_storage_date_text(raw->trade_date)) {
            date_texts.reserve(rows.capacity());
            for (const TradebookTrade& row : rows) date_texts.push_back(iso_date(row.trade_date));
            date_texts.emplace_back(raw->trade_date);
        } else if (!date_texts.empty()) {
            date_texts.emplace_back(raw->trade_date);
        }
        rows.push_back(std::move(*trade));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());

    struct SortKey {
        int64_t day = 0;  // when every date text is in the storage form
        uint64_t time = 0;
        size_t index = 0;
    };
    const bool by_text = !date_texts.empty();
    std::vector<SortKey> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        keys[i].day =
            by_text ? 0 : std::chrono::sys_days{rows[i].trade_date}.time_since_epoch().count();
        keys[i].time = byte_order_key(rows[i].exec_time);
        keys[i].index = i;
    }
    // Ties of both texts keep id order through the index.
    const auto before = [&](const SortKey& a, const SortKey& b) {
        if (by_text) {
            if (const int c = date_texts[a.index].compare(date_texts[b.index]); c != 0)
                return c < 0;
        } else if (a.day != b.day) {
            return a.day < b.day;
        }
        if (a.time != b.time) return a.time < b.time;
        if (const int c = rows[a.index].exec_time.compare(rows[b.index].exec_time); c != 0) {
            return c < 0;
        }
        return a.index < b.index;
    };
    if (std::is_sorted(keys.begin(), keys.end(), before)) return rows;
    std::sort(keys.begin(), keys.end(), before);
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = keys[i].index;
    // Each row to its place, following the permutation's cycles.
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        TradebookTrade held = std::move(rows[start]);
        size_t at = start;
        while (order[at] != start) {
            const size_t from = order[at];
            rows[at] = std::move(rows[from]);
            order[at] = at;
            at = from;
        }
        rows[at] = std::move(held);
        order[at] = at;
    }
    return rows;
}

namespace {

using SymbolIsins = std::map<std::string, std::string, std::less<>>;

// The trade book's own ISINs (a later row's replacing an earlier one), then
// those of the contract-note trades for symbols the trade book leaves
// without one.
Result<SymbolIsins> collect_symbol_isins(Book& book, std::span<const TradebookTrade> rows) {
    SymbolIsins isins;
    for (const TradebookTrade& row : rows) {
        if (!row.isin.empty()) isins[row.symbol] = row.isin;
    }
    auto st = book.db.prepare_cached(CONTRACT_NOTE_ISINS_SQL);
    if (!st) return fail(std::move(st).error());
    while (st->step()) {
        auto pair = map_symbol_isin_row(*st);
        if (!pair) continue;
        isins.try_emplace(normalise_gsec_symbol(pair->first), std::move(pair->second));
    }
    if (auto done = st->status(); !done) return fail(std::move(done).error());
    return isins;
}

// ---------------------------------------------------------------------------
// 2. trade lines, fills and charge texts
// ---------------------------------------------------------------------------

// price x quantity exactly; 0 when it leaves the decimal range.
Decimal trade_value(const TradebookTrade& row) {
    return row.price.checked_mul(Decimal::from_int(row.qty)).value_or(Decimal());
}

// The unsigned value of a row rounded to the paisa, as rupees (a thousandth
// of the value in MF).
Decimal rounded_value_rupees(const TradebookTrade& row, bool mf) {
    const Paise paise =
        trade_value_paise(row.price, row.qty, mf ? Segment::Mf : Segment::Cash, 'S');
    return rupees_of(paise);
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return sum;
}

// A CASH row's value split into its intraday part, v x matched / own (own
// taken as 1 below 2), and the rest.
std::pair<Decimal, Decimal> split_intraday(const Decimal& value, int64_t matched, int64_t own) {
    if (own < 2) own = 1;
    const Decimal m = Decimal::from_int(matched);
    const Decimal d = Decimal::from_int(own);
    std::optional<Decimal> intraday;
    if (auto product = value.checked_mul(m)) intraday = product->checked_div(d);
    if (!intraday) {
        if (auto quotient = value.checked_div(d)) intraday = quotient->checked_mul(m);
    }
    const Decimal intra = intraday.value_or(Decimal());
    return {intra, value.checked_sub(intra).value_or(Decimal())};
}

ChargeFill fill_of(const TradebookTrade& row, std::string_view product, const Decimal& value) {
    return ChargeFill{row.order_id, row.exchange, std::string(product),
                      value,        row.side,     row.segment};
}

Paise sum_estimate(std::span<const EstimatedCharge> charges) {
    Paise total = 0;
    for (const EstimatedCharge& charge : charges) total += charge.amount;
    return total;
}

Paise sum_trade_values(std::span<const NoteTrade> trades) {
    Paise total = 0;
    for (const NoteTrade& trade : trades) total += trade.net_total;
    return total;
}

bool is_future_trade(const NoteTrade& trade) {
    return trade.segment != Segment::Cash && !is_option_symbol(trade.symbol);
}

// ---------------------------------------------------------------------------
// 3. grouping the rows
// ---------------------------------------------------------------------------

// Groups sort by date, then broker account, segment number and the flag.
struct GroupKey {
    Date date;
    int64_t broker_account_id = 0;
    Segment segment = Segment::Cash;
    bool off_market = false;
    auto operator<=>(const GroupKey&) const = default;
};

using Groups = std::map<GroupKey, std::vector<TradebookTrade>>;
using CoveredDays = std::set<std::tuple<int64_t, Date, Segment>>;

CoveredDays collect_covered_days(const std::vector<TradeNote>& contract_notes) {
    CoveredDays covered;
    for (const TradeNote& note : contract_notes) {
        for (const NoteTrade& trade : note.trades) {
            covered.emplace(note.broker_account_id, note.trade_date, trade.segment);
        }
        for (const NoteCharge& charge : note.charges) {
            covered.emplace(note.broker_account_id, note.trade_date, charge.segment);
        }
    }
    return covered;
}

// Completes a missing ISIN: a CASH symbol's from the map, else a treasury
// bill's from the context (or its symbol).
void complete_isin(const RebuildContext& context, const SymbolIsins& isins, TradebookTrade& row) {
    if (!row.isin.empty()) return;
    if (row.segment == Segment::Cash) {
        if (auto it = isins.find(row.symbol); it != isins.end()) {
            row.isin = it->second;
            return;
        }
    }
    if (parse_tbill_symbol(row.symbol)) row.isin = isin_or_symbol_for_gsec(context, row.symbol);
}

// Gives the first unmatched bid of the account for the same bill, dated
// within 7 days of an off-market purchase, that purchase's quantity. True
// when a bid took it.
bool hand_over_to_tbill_bid(RebuildContext& context, const TradebookTrade& row) {
    if (!row.off_market || row.side != 'B' || context.tbill_bids.empty()) return false;
    if (!parse_tbill_symbol(row.symbol)) return false;
    for (TbillBid& bid : context.tbill_bids) {
        if (bid.broker_account_id != row.broker_account_id || bid.qty) continue;
        if (format_tbill_symbol(bid.tenor, bid.maturity) != row.symbol) continue;
        const int days = days_between(bid.date, row.trade_date);
        if (days < -7 || days > 7) continue;
        bid.qty = row.qty;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// 4. the notes of the groups
// ---------------------------------------------------------------------------

// What the whole call reads once and every group uses.
struct NoteInputs {
    std::vector<ChargeRate> rates;
    std::vector<ChargeRate> mf_rates;  // the rows that price a mutual-fund note
    // Over rates and mf_rates, which stay where they are once these are made.
    std::optional<ChargeRateIndex> rate_index;
    std::optional<ChargeRateIndex> mf_rate_index;
    LinkedLedgers linked;
    CommodityWindows windows;
    TradebookExpiries expiries;
    std::optional<FuturesOpenDays> futures_open;  // of expiries.futures
    AuctionAmounts auctions;
    ObligationSums obligations;
};

// Who a group's note belongs to.
struct NoteOwner {
    int64_t broker_account_id = 0;
    int64_t ledger_account_id = 0;
    std::string broker_label;
    std::string broker;
};

TradeNote make_note(const NoteOwner& owner, std::string number, Date date, NoteKind kind) {
    TradeNote note;
    note.broker_label = owner.broker_label;
    note.note_number = std::move(number);
    note.broker_account_id = owner.broker_account_id;
    note.ledger_account_id = owner.ledger_account_id;
    note.trade_date = date;
    note.kind = kind;
    return note;
}

Result<TradeNote> build_mutual_fund_note(Book& book, const NoteInputs& inputs,
                                         const NoteOwner& owner, Date date,
                                         std::span<const TradebookTrade> rows) {
    const std::vector<ChargeFill> fills = old_collect_trade_fill_values(rows, Segment::Mf);
    std::vector<EstimatedCharge> estimate =
        old_estimate_note_charges(*inputs.mf_rate_index, owner.broker, date, fills);
    auto overrides = load_charge_overrides(book, owner.broker_account_id, date, Segment::Mf);
    if (!overrides) return fail(std::move(overrides).error());
    apply_charge_overrides(estimate, *overrides);

    TradeNote note = make_note(owner, fmt::format("Mutual funds {}", format_date(date, "%d-%m-%Y")),
                               date, NoteKind::MutualFunds);
    note.charges = old_negate_charge_amounts(estimate, Segment::Mf);
    note.trades = old_collect_trade_value_lines(rows);
    return note;
}

// Moves a commodity note of a ZERODHA account to its "-COM" twin when the
// twin's ledger shows the day.
void place_commodity_note(const NoteInputs& inputs, Date date, std::span<const TradebookTrade> rows,
                          std::span<const EstimatedCharge> estimate, NoteOwner& owner) {
    auto pair = inputs.linked.pairs.find(owner.broker_account_id);
    if (pair == inputs.linked.pairs.end()) return;
    Paise amount = net_trade_value(rows);
    const bool options_only = std::all_of(rows.begin(), rows.end(), [](const TradebookTrade& row) {
        return is_option_symbol(row.symbol);
    });
    if (options_only) amount -= sum_estimate(estimate);
    std::optional<Date> window_end;
    if (auto it = inputs.windows.find({owner.broker_account_id, date});
        it != inputs.windows.end()) {
        window_end = it->second;
    }
    const LinkedAccount& twin = pair->second;
    if (!note_belongs_to_twin(inputs.linked, owner.broker_account_id, twin.broker_account_id, date,
                              options_only, amount, window_end)) {
        return;
    }
    owner.broker_account_id = twin.broker_account_id;
    owner.ledger_account_id = twin.ledger_account_id;
    owner.broker_label = twin.broker_label;
}

// Spreads the ledger's auction settlement over the auction rows' trade
// lines by their values. The ledger amount is debit - credit, so a
// close-out credited to the client comes negative: each share keeps the
// sign its row's side gives a trade value (a purchase negative, a sale
// positive), whichever way the money went.
void revalue_auction_trades(Paise settled, std::span<const TradebookTrade> rows,
                            std::vector<NoteTrade>& trades) {
    std::vector<size_t> auction_rows;
    std::vector<Decimal> weights;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].auction_or_reversal) continue;
        auction_rows.push_back(i);
        weights.push_back(rounded_value_rupees(rows[i], rows[i].segment == Segment::Mf));
    }
    const std::vector<Paise> shares = apportion_paise(settled, weights);
    for (size_t k = 0; k < auction_rows.size(); ++k) {
        NoteTrade& trade = trades[auction_rows[k]];
        const Paise size = shares[k] < 0 ? -shares[k] : shares[k];
        trade.net_total = trade.side == 'B' ? -size : size;
    }
}

Result<TradeNote> build_trade_book_note(RebuildContext& context, const NoteInputs& inputs,
                                        NoteOwner owner, const GroupKey& key,
                                        std::span<const TradebookTrade> rows,
                                        std::span<const NoteTrade> closing_trades,
                                        std::span<const ExpiringIndexOption> options) {
    Book& book = context.book;
    const Date date = key.date;
    const Segment segment = key.segment;

    const std::vector<std::vector<ChargeFill>> fill_lists = old_collect_tradebook_fills(rows);
    std::vector<ChargeFill> fills;
    for (const auto& list : fill_lists) fills.insert(fills.end(), list.begin(), list.end());
    std::vector<EstimatedCharge> estimate =
        old_estimate_note_charges(*inputs.rate_index, owner.broker, date, fills);

    if (segment == Segment::Comm) place_commodity_note(inputs, date, rows, estimate, owner);

    auto overrides = load_charge_overrides(book, owner.broker_account_id, date, segment);
    if (!overrides) return fail(std::move(overrides).error());
    apply_charge_overrides(estimate, *overrides);
    const bool corrected = !overrides->empty();

    std::vector<NoteTrade> trades = old_estimate_trade_brokerage(
        rows, fill_lists, {0, rows.size()}, *inputs.rate_index, owner.broker, date);
    if (auto it = inputs.auctions.find({owner.broker_account_id, date});
        it != inputs.auctions.end()) {
        revalue_auction_trades(it->second, rows, trades);
    }
    trades.insert(trades.end(), closing_trades.begin(), closing_trades.end());

    const Paise charges_total = sum_estimate(estimate);
    if (!options.empty()) {
        auto obligation = inputs.obligations.find({owner.broker_account_id, segment, date});
        const bool ledger_found = obligation != inputs.obligations.end();
        auto settled = infer_index_expiry_settlement(
            context, owner.broker_account_id, segment, date, options,
            sum_trade_values(trades) - charges_total, ledger_found,
            ledger_found ? obligation->second : 0,
            inputs.futures_open->open(owner.broker_account_id, segment, date));
        if (!settled) return fail(std::move(settled).error());
        trades.insert(trades.end(), settled->begin(), settled->end());
    }

    const Paise total = sum_trade_values(trades);
    const Paise net = total - charges_total;

    TradeNote note = make_note(
        owner,
        fmt::format("Trade book {} {}", format_date(date, "%d-%m-%Y"), segment_code(segment)), date,
        NoteKind::TradeBook);
    note.charges = old_negate_charge_amounts(estimate, segment);
    if (std::none_of(trades.begin(), trades.end(), is_future_trade)) {
        note.charges.push_back({segment, ChargeHead::Payin, total});
        note.charges.push_back({segment, ChargeHead::Net, net});
    }
    const int64_t trade_count = static_cast<int64_t>(trades.size());
    note.trades = std::move(trades);

    auto inserted = book.db.execute(
        TB_NOTES_INSERT_SQL, owner.broker_account_id, iso_date(date), segment_code(segment),
        trade_count, net, fmt::format("{}", fmt::join(old_collect_head_amounts(estimate), ";")),
        int64_t{corrected ? 1 : 0});
    if (!inserted) return fail(std::move(inserted).error());
    return note;
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. trade lines, fills and charge texts (the exported helpers)
// ---------------------------------------------------------------------------

std::vector<NoteTrade> old_collect_trade_value_lines(std::span<const TradebookTrade> rows) {
    std::vector<NoteTrade> lines;
    lines.reserve(rows.size());
    for (const TradebookTrade& row : rows) lines.push_back(build_trade_value_line(row, Decimal()));
    return lines;
}

std::vector<ChargeFill> old_collect_trade_fill_values(std::span<const TradebookTrade> rows,
                                                      Segment segment) {
    std::vector<ChargeFill> fills;
    fills.reserve(rows.size());
    for (const TradebookTrade& row : rows) {
        fills.push_back(ChargeFill{row.order_id, row.exchange, "*",
                                   rounded_value_rupees(row, segment == Segment::Mf), row.side,
                                   segment});
    }
    return fills;
}

std::vector<std::vector<ChargeFill>> old_collect_tradebook_fills(
    std::span<const TradebookTrade> rows) {
    // Bought and sold quantities per instrument, auction trades left out.
    std::map<std::string_view, std::pair<int64_t, int64_t>, std::less<>> quantities;
    auto instrument = [](const TradebookTrade& row) -> std::string_view {
        return row.isin.empty() ? std::string_view(row.symbol) : std::string_view(row.isin);
    };
    for (const TradebookTrade& row : rows) {
        if (row.auction_or_reversal) continue;
        auto& [bought, sold] = quantities[instrument(row)];
        if (row.side == 'B') {
            bought = saturating_add(bought, row.qty);
        } else {
            sold = saturating_add(sold, row.qty);
        }
    }

    std::vector<std::vector<ChargeFill>> fills(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const TradebookTrade& row = rows[i];
        if (row.auction_or_reversal) continue;
        const Decimal value = trade_value(row);
        std::vector<ChargeFill>& out = fills[i];
        if (is_derivative_segment(row.segment)) {
            out.push_back(fill_of(row, is_option_symbol(row.symbol) ? "OPT" : "FUT", value));
        } else if (is_government_security(row.symbol, row.isin)) {
            out.push_back(fill_of(row, "GSEC", value));
        } else {
            const auto [bought, sold] = quantities[instrument(row)];
            const auto [intraday, delivery] =
                split_intraday(value, std::min(bought, sold), row.side == 'B' ? bought : sold);
            if (!intraday.is_zero()) out.push_back(fill_of(row, "INTRA", intraday));
            if (!delivery.is_zero()) {
                out.push_back(fill_of(row, row.isin.starts_with("INF") ? "ETF" : "DEL", delivery));
            }
        }
    }
    return fills;
}

std::vector<NoteCharge> old_negate_charge_amounts(std::span<const EstimatedCharge> charges,
                                                  Segment segment) {
    std::vector<NoteCharge> lines;
    lines.reserve(charges.size());
    for (const EstimatedCharge& charge : charges) {
        lines.push_back({segment, charge.head, -charge.amount});
    }
    return lines;
}

std::vector<std::string> old_collect_head_amounts(std::span<const EstimatedCharge> charges) {
    std::vector<std::string> texts;
    texts.reserve(charges.size());
    for (const EstimatedCharge& charge : charges) {
        texts.push_back(fmt::format("{}={}", charge_head_name(charge.head), charge.amount));
    }
    return texts;
}

// ---------------------------------------------------------------------------
// 5. build_tradebook_notes
// ---------------------------------------------------------------------------

Result<std::vector<TradeNote>> build_tradebook_notes(RebuildContext& context,
                                                     const std::vector<TradeNote>& contract_notes) {
    Book& book = context.book;
    auto rows = old_load_tradebook_trades(book);
    if (!rows) return fail(std::move(rows).error());
    auto isins = collect_symbol_isins(book, *rows);
    if (!isins) return fail(std::move(isins).error());
    const CoveredDays covered = collect_covered_days(contract_notes);

    NoteInputs inputs;
    auto rates = list_charge_rates(book);
    if (!rates) return fail(std::move(rates).error());
    inputs.rates = std::move(*rates);
    inputs.mf_rates = old_collect_mf_gst_rates(inputs.rates);
    inputs.rate_index.emplace(inputs.rates);
    inputs.mf_rate_index.emplace(inputs.mf_rates);
    auto linked = load_linked_ledger_accounts(book);
    if (!linked) return fail(std::move(linked).error());
    inputs.linked = std::move(*linked);
    inputs.windows = commodity_position_windows(*rows, inputs.linked.pairs);
    auto expiries = old_collect_tradebook_expiries(context, *rows, today_local_date());
    if (!expiries) return fail(std::move(expiries).error());
    inputs.expiries = std::move(*expiries);
    inputs.futures_open.emplace(inputs.expiries.futures);
    auto auctions = load_auction_lines(book, *rows);
    if (!auctions) return fail(std::move(auctions).error());
    inputs.auctions = std::move(*auctions);
    auto obligations = sum_ledger_obligations(book);
    if (!obligations) return fail(std::move(obligations).error());
    inputs.obligations = std::move(*obligations);

    // Expiry days of positions the trade book leaves open get a group even
    // without a trade that day.
    Groups groups;
    for (const auto& [day, options] : inputs.expiries.index_options) {
        groups.try_emplace(GroupKey{day.expiry, day.broker_account_id, day.segment, false});
    }
    for (const auto& [day, trades] : inputs.expiries.closing_trades) {
        groups.try_emplace(GroupKey{day.first, day.second, Segment::Fno, false});
    }
    for (TradebookTrade& row : *rows) {
        complete_isin(context, *isins, row);
        if (hand_over_to_tbill_bid(context, row)) continue;
        groups[GroupKey{row.trade_date, row.broker_account_id, row.segment, row.off_market}]
            .push_back(std::move(row));
    }

    std::vector<TradeNote> notes;
    for (const auto& [key, group_rows] : groups) {
        if (!key.off_market && covered.contains({key.broker_account_id, key.date, key.segment})) {
            continue;
        }
        std::span<const ExpiringIndexOption> options;
        if (auto it = inputs.expiries.index_options.find(
                ExpiryDayKey{key.broker_account_id, key.date, key.segment});
            it != inputs.expiries.index_options.end()) {
            options = it->second;
        }
        std::span<const NoteTrade> closing;
        if (key.segment == Segment::Fno) {
            if (auto it = inputs.expiries.closing_trades.find({key.date, key.broker_account_id});
                it != inputs.expiries.closing_trades.end()) {
                closing = it->second;
            }
        }

        NoteOwner owner{key.broker_account_id, 0, "", ""};
        if (!group_rows.empty()) {
            const TradebookTrade& first = group_rows.front();
            owner.ledger_account_id = first.ledger_account_id;
            owner.broker_label = first.broker_label;
            owner.broker = first.broker;
        } else if (!options.empty()) {
            owner.ledger_account_id = options.front().ledger_account_id;
            owner.broker_label = options.front().broker_label;
            owner.broker = options.front().broker;
        } else {
            if (closing.empty()) continue;
            auto info = load_broker_account_info(book, key.broker_account_id);
            if (!info) return fail(std::move(info).error());
            if (!*info) continue;  // no such broker account: nowhere to post it
            owner.ledger_account_id = (*info)->ledger_account_id;
            owner.broker_label = std::move((*info)->broker_label);
            owner.broker = std::move((*info)->broker);
        }

        if (key.off_market) {
            TradeNote note = make_note(owner, fmt::format("Off-market {}", iso_date(key.date)),
                                       key.date, NoteKind::OffMarket);
            note.trades = old_collect_trade_value_lines(group_rows);
            notes.push_back(std::move(note));
            continue;
        }
        auto note =
            key.segment == Segment::Mf
                ? build_mutual_fund_note(book, inputs, owner, key.date, group_rows)
                : build_trade_book_note(context, inputs, owner, key, group_rows, closing, options);
        if (!note) return fail(std::move(note).error());
        notes.push_back(std::move(*note));
    }
    return notes;
}

}  // namespace qm::legacy_tb
