// Sections:
//   1. reading the trade book and the contract-note ISINs
//   2. trade lines, fills and charge texts
//   3. grouping the rows
//   4. the notes of the groups
//   5. build_tradebook_notes
#include "engine/tradebook_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "charges/charge_overrides.h"
#include "charges/charge_rate_lookup.h"
#include "db/book.h"
#include "db/book_read_ahead.h"
#include "db/charge_rates.h"
#include "db/column_reader.h"
#include "db/derived_inserts.h"
#include "engine/contract_notes.h"
#include "engine/engine_issues.h"
#include "engine/fifo_lots.h"
#include "engine/index_expiry_settlement.h"
#include "engine/ledger_evidence.h"
#include "engine/ledger_loading.h"
#include "engine/parallel_for.h"
#include "engine/rebuild_context.h"
#include "engine/tradebook_expiries.h"
#include "engine/tradebook_rows.h"
#include "gsec/tbill.h"
#include "import/option_symbol.h"

namespace qm {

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

// In id order, so that of a symbol's several ISINs the earliest trade's wins
// whatever index the query plan uses.
constexpr std::string_view CONTRACT_NOTE_ISINS_SQL =
    "SELECT symbol, isin FROM trades WHERE isin<>'' ORDER BY id";

constexpr std::string_view ANY_CHARGE_OVERRIDE_SQL =
    "SELECT EXISTS(SELECT 1 FROM charge_overrides)";

const std::string& tb_notes_insert_head() {
    static const std::string head = rebuild_insert_head(
        "tb_notes",
        {"broker_account_id", "trade_date", "segment", "trades", "net", "charges", "corrected"});
    return head;
}
constexpr size_t TB_NOTES_COLUMNS = 7;
constexpr size_t TB_NOTES_BATCH = 16;

// Hashes std::string and std::string_view alike, for lookups by view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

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

// Moves each row to its place: the row at order[k] to k, following the
// permutation's cycles, so that no row is moved more than once or so.
void put_in_order(std::vector<TradebookTrade>& rows, std::vector<size_t> order) {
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
}

// The trade book's rows that read and parse, in id order, and their order
// by trade date and execution time (indexes into the rows).
struct LoadedRows {
    std::vector<TradebookTrade> rows;
    std::vector<size_t> order;
    bool any_cash_without_isin = false;  // a CASH row's ISIN is empty
};

constexpr std::string_view TRADEBOOK_ID_RANGE_SQL =
    "SELECT broker_account_id, trade_date, segment, exchange, symbol, isin, side, qty, price, "
    "order_id, off_market, expiry, trade_id, exec_time\n"
    "FROM tradebook WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
// The count walks the table's pages without reading its rows; the least
// and the greatest id are one look-up each.
constexpr std::string_view TRADEBOOK_IDS_SQL =
    "SELECT (SELECT COUNT(*) FROM tradebook), IFNULL((SELECT MIN(id) FROM tradebook),0), "
    "IFNULL((SELECT MAX(id) FROM tradebook),0)";

// The rows of one run of ids that read and parse, in id order.
struct RowPiece {
    std::vector<TradebookTrade> rows;
    // Each row's trade-date text, once one not in the storage form turned
    // up; empty while every one is in it.
    std::vector<std::string> date_texts;
    bool any_cash_without_isin = false;
};

// Reads the rows the statement gives (TRADEBOOK_SQL's columns) into the
// piece.
Status read_row_piece(Statement& st, const TradebookAccounts& accounts, size_t expected,
                      RowPiece& piece) {
    std::vector<TradebookTrade>& rows = piece.rows;
    std::vector<std::string>& date_texts = piece.date_texts;
    rows.reserve(expected);
    // Rows come day by day, a contract's expiry over and over.
    DateMemo trade_dates;
    DateMemo expiries;
    while (st.step()) {
        auto raw = view_tradebook_row(st, accounts);
        if (!raw) continue;
        // Parsed in place; a row that does not parse leaves again.
        TradebookTrade& trade = rows.emplace_back();
        if (!parse_tradebook_row_into(*raw, trade, trade_dates, expiries)) {
            rows.pop_back();
            continue;
        }
        if (trade.segment == Segment::Cash && trade.isin.empty())
            piece.any_cash_without_isin = true;
        if (date_texts.empty() && !is_storage_date_text(raw->trade_date)) {
            date_texts.reserve(rows.capacity());
            for (size_t i = 0; i + 1 < rows.size(); ++i) {
                date_texts.push_back(iso_date(rows[i].trade_date));
            }
            date_texts.emplace_back(raw->trade_date);
        } else if (!date_texts.empty()) {
            date_texts.emplace_back(raw->trade_date);
        }
    }
    return st.status();
}

// The rows with ids from first to last, on the book's connection.
Result<RowPiece> read_id_range(Book& book, const TradebookAccounts& accounts, int64_t first,
                               int64_t last, size_t expected) {
    auto st = book.db.prepare_cached(TRADEBOOK_ID_RANGE_SQL);
    if (!st) return fail(std::move(st).error());
    st->bind(1, first).bind(2, last);
    RowPiece piece;
    if (auto done = read_row_piece(*st, accounts, expected, piece); !done) {
        return fail(std::move(done).error());
    }
    return piece;
}

// Pieces the rows are read in at most, each on a connection of its own,
// and the rows a piece is worth.
constexpr size_t MOST_ROW_PIECES = 8;
constexpr size_t TRADEBOOK_PIECE_ROWS = 8192;

// What a piece's thread says of its read before it moves its rows: how many
// it read, or that it did not read them.
constexpr size_t PIECE_NOT_READ = std::numeric_limits<size_t>::max();

// The rows in id order. With piece_rows set, more rows than that are read
// in runs of ids of equal width, one for every piece_rows rows (up to
// MOST_ROW_PIECES), all but the first each on a read-only connection of its
// own at once: for a connection whose view of the trade book is the one
// committed. Every piece holds the rows the one read would for its ids.
// The joined rows are made while the pieces are read; once every piece has
// said how many rows it read, each piece's thread moves its rows to their
// place among them. A piece that could not be read apart is read here.
Result<RowPiece> read_tradebook_pieces(Book& book, const TradebookAccounts& accounts,
                                       size_t piece_rows) {
    auto ids = book.db.query_one<std::tuple<int64_t, int64_t, int64_t>>(TRADEBOOK_IDS_SQL);
    if (!ids) return fail(std::move(ids).error());
    const auto [count, low, high] = ids->value_or(std::tuple<int64_t, int64_t, int64_t>{0, 0, 0});
    const size_t rows = static_cast<size_t>(std::max<int64_t>(count, 0));
    size_t pieces = 1;
    if (piece_rows > 0 && !book.path.empty() && rows > piece_rows) {
        pieces = std::min(MOST_ROW_PIECES, (rows + piece_rows - 1) / piece_rows);
    }
    if (pieces == 1) {
        auto st = book.db.prepare_cached(TRADEBOOK_SQL);
        if (!st) return fail(std::move(st).error());
        RowPiece all;
        if (auto done = read_row_piece(*st, accounts, rows, all); !done) {
            return fail(std::move(done).error());
        }
        return all;
    }
    // Piece k holds the ids of its span; the ids' width is counted in 128
    // bits. Its rows go from at[k] on among the joined rows.
    std::vector<std::pair<int64_t, int64_t>> spans(pieces);
    const Int128 width = static_cast<Int128>(high) - low + 1;
    const auto bound = [&](size_t k) {
        return low + width * static_cast<Int128>(k) / static_cast<Int128>(pieces);
    };
    for (size_t k = 0; k < pieces; ++k) {
        spans[k] = {static_cast<int64_t>(bound(k)), static_cast<int64_t>(bound(k + 1) - 1)};
    }
    const size_t expected = rows / pieces + 1;
    // The joined rows, and where each piece's go. They and the move are
    // declared before the threads, and the promise that they are placed
    // after them: a way out that leaves it unkept lets the threads go on
    // without moving, and every way out waits for the threads before the
    // rows go.
    RowPiece all;
    std::vector<size_t> at(pieces + 1, 0);
    const auto move_into_place = [&all, &at](RowPiece& piece, size_t k) {
        std::vector<TradebookTrade>& own = piece.rows;
        std::move(own.begin(), own.end(), all.rows.begin() + static_cast<ptrdiff_t>(at[k]));
        own = {};
    };
    std::vector<std::unique_ptr<BookReadAhead<RowPiece>>> ahead(pieces);
    std::vector<std::future<size_t>> read_rows(pieces);
    std::promise<void> placed;
    const std::shared_future<void> movable = placed.get_future().share();
    for (size_t k = 1; k < pieces; ++k) {
        const auto [first, last] = spans[k];
        auto said = std::make_shared<std::promise<size_t>>();
        read_rows[k] = said->get_future();
        ahead[k] = BookReadAhead<RowPiece>::start(
            book,
            [&accounts, &move_into_place, movable, said, first, last, k,
             expected](Book& reader) -> Result<RowPiece> {
                auto piece = read_id_range(reader, accounts, first, last, expected);
                if (!piece) {
                    said->set_value(PIECE_NOT_READ);
                    return fail(std::move(piece).error());
                }
                said->set_value(piece->rows.size());
                try {
                    movable.get();
                    move_into_place(*piece, k);
                } catch (const std::future_error&) {
                    // No joined rows to move to: the rows stay with the piece.
                }
                return piece;
            });
    }
    // Made at the size of the table while the pieces are read; only rows
    // that do not read or parse make it larger than the rows read.
    all.rows.resize(rows);
    std::vector<RowPiece> read(pieces);
    std::vector<bool> read_here(pieces, false);
    for (size_t k = 0; k < pieces; ++k) {
        size_t said = PIECE_NOT_READ;
        if (ahead[k]) {
            try {
                said = read_rows[k].get();
            } catch (const std::future_error&) {
                // The thread ended without a word; what it gives says why.
            }
        }
        if (said == PIECE_NOT_READ) {
            if (ahead[k]) {
                // Ended already; a failure there is read again here, and
                // anything else goes on as it would have.
                (void)ahead[k]->take();
                ahead[k].reset();
            }
            auto here = read_id_range(book, accounts, spans[k].first, spans[k].second, expected);
            if (!here) return fail(std::move(here).error());
            read[k] = std::move(*here);
            read_here[k] = true;
            said = read[k].rows.size();
        }
        at[k + 1] = at[k] + said;
    }
    if (at[pieces] > all.rows.size()) all.rows.resize(at[pieces]);
    placed.set_value();
    for (size_t k = 0; k < pieces; ++k) {
        if (read_here[k]) {
            move_into_place(read[k], k);
            continue;
        }
        auto piece = ahead[k]->take();
        if (!piece) return fail(std::move(piece).error());
        read[k] = std::move(*piece);
    }
    // Once one piece holds its date texts, every piece does (those in the
    // storage form are their dates' own texts).
    const bool texts = std::any_of(read.begin(), read.end(),
                                   [](const RowPiece& piece) { return !piece.date_texts.empty(); });
    if (texts) all.date_texts.reserve(at[pieces]);
    for (size_t k = 0; k < pieces; ++k) {
        RowPiece& piece = read[k];
        all.any_cash_without_isin = all.any_cash_without_isin || piece.any_cash_without_isin;
        if (texts && piece.date_texts.empty()) {
            for (size_t i = at[k]; i < at[k + 1]; ++i) {
                all.date_texts.push_back(iso_date(all.rows[i].trade_date));
            }
        } else {
            std::move(piece.date_texts.begin(), piece.date_texts.end(),
                      std::back_inserter(all.date_texts));
        }
    }
    all.rows.resize(at[pieces]);
    return all;
}

// The order is that of the rows' trade-date and execution-time texts, then
// their ids, the two texts compared byte by byte as the table's columns
// (TEXT, binary collation) sort. Rows whose columns are not all of their
// types are left out before. While every date text is in the storage form
// the dates stand in for the texts. piece_rows as read_tradebook_pieces.
Result<LoadedRows> load_tradebook_rows(Book& book, size_t piece_rows = 0) {
    auto accounts = load_tradebook_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());
    auto read = read_tradebook_pieces(book, *accounts, piece_rows);
    if (!read) return fail(std::move(read).error());
    std::vector<TradebookTrade>& rows = read->rows;
    const std::vector<std::string>& date_texts = read->date_texts;
    const bool any_cash_without_isin = read->any_cash_without_isin;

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
    // Rows stored day by day need only each day's rows sorted.
    const bool by_day = !by_text && std::is_sorted(keys.begin(), keys.end(),
                                                   [](const SortKey& a, const SortKey& b) {
                                                       return a.day < b.day;
                                                   });
    if (by_day) {
        for (auto day = keys.begin(); day != keys.end();) {
            auto next = day + 1;
            while (next != keys.end() && next->day == day->day) ++next;
            if (!std::is_sorted(day, next, before)) std::sort(day, next, before);
            day = next;
        }
    } else if (!std::is_sorted(keys.begin(), keys.end(), before)) {
        std::sort(keys.begin(), keys.end(), before);
    }
    LoadedRows loaded;
    loaded.any_cash_without_isin = any_cash_without_isin;
    loaded.order.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) loaded.order[i] = keys[i].index;
    loaded.rows = std::move(rows);
    return loaded;
}

}  // namespace

Result<std::vector<TradebookTrade>> load_tradebook_trades(Book& book) {
    return load_tradebook_trades_in_pieces(book, 0);
}

Result<std::vector<TradebookTrade>> load_tradebook_trades_in_pieces(Book& book, size_t piece_rows) {
    auto loaded = load_tradebook_rows(book, piece_rows);
    if (!loaded) return fail(std::move(loaded).error());
    put_in_order(loaded->rows, std::move(loaded->order));
    return std::move(loaded->rows);
}

namespace {

// The trade book's own ISINs by symbol (of a symbol's rows the last one's
// in the given order wins), as views into the rows, which must neither
// change those texts nor move while this is used; then those of the
// contract-note trades (the earliest trade's) for symbols the trade book
// leaves without one. Only ever looked up, so kept by hash.
struct SymbolIsins {
    std::unordered_map<std::string_view, std::string_view> own;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> noted;

    const std::string* find_noted(std::string_view symbol) const {
        auto it = noted.find(symbol);
        return it == noted.end() ? nullptr : &it->second;
    }
};

Result<SymbolIsins> collect_symbol_isins(Book& book, std::span<const TradebookTrade> rows,
                                         std::span<const size_t> order) {
    SymbolIsins isins;
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        const TradebookTrade& row = rows[*at];
        if (!row.isin.empty()) isins.own.try_emplace(row.symbol, row.isin);
    }
    auto st = book.db.prepare_cached(CONTRACT_NOTE_ISINS_SQL);
    if (!st) return fail(std::move(st).error());
    // A symbol's trades often follow one another: a repeat of the symbol
    // just taken (or passed over) changes nothing. The row is read in place,
    // as map_symbol_isin_row reads it.
    std::string last_symbol;
    bool any_symbol = false;
    while (st->step()) {
        ColumnReader col(*st);
        const std::string_view stored_symbol = col.text_view(0);
        const std::string_view isin = col.text_view(1);
        if (!col.ok()) continue;
        if (any_symbol && stored_symbol == last_symbol) continue;
        last_symbol = stored_symbol;
        any_symbol = true;
        std::string symbol = normalise_gsec_symbol(stored_symbol);
        if (isins.own.contains(symbol)) continue;
        isins.noted.try_emplace(std::move(symbol), isin);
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

bool is_derivative_segment(Segment segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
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

ChargeFillView fill_of(const TradebookTrade& row, std::string_view product, const Decimal& value) {
    return ChargeFillView{row.order_id, row.exchange, product, value, row.side, row.segment};
}

// The fills of the rows of a TradeBook note in one list: those of row k
// are fills[starts[k]] up to fills[starts[k + 1]]. What
// collect_tradebook_fills gives, as views into the rows.
struct RowFills {
    std::vector<ChargeFillView> fills;
    std::vector<size_t> starts;
};

RowFills collect_row_fills(std::span<const TradebookTrade> rows) {
    // Bought and sold quantities per instrument (ISIN, else symbol), auction
    // trades left out, sorted by the instrument's text.
    struct Quantities {
        std::string_view instrument;
        int64_t bought = 0;
        int64_t sold = 0;
    };
    std::vector<Quantities> quantities;
    const auto instrument = [](const TradebookTrade& row) -> std::string_view {
        return row.isin.empty() ? std::string_view(row.symbol) : std::string_view(row.isin);
    };
    const auto find = [&](std::string_view name) {
        return std::lower_bound(
            quantities.begin(), quantities.end(), name,
            [](const Quantities& q, std::string_view text) { return q.instrument < text; });
    };
    for (const TradebookTrade& row : rows) {
        if (row.auction_or_reversal) continue;
        const std::string_view name = instrument(row);
        auto at = find(name);
        if (at == quantities.end() || at->instrument != name) {
            at = quantities.insert(at, Quantities{name});
        }
        if (row.side == 'B') {
            at->bought = saturating_add(at->bought, row.qty);
        } else {
            at->sold = saturating_add(at->sold, row.qty);
        }
    }

    RowFills out;
    out.fills.reserve(rows.size() + rows.size() / 2);
    out.starts.reserve(rows.size() + 1);
    for (const TradebookTrade& row : rows) {
        out.starts.push_back(out.fills.size());
        if (row.auction_or_reversal) continue;
        const Decimal value = trade_value(row);
        if (is_derivative_segment(row.segment)) {
            out.fills.push_back(fill_of(row, is_option_symbol(row.symbol) ? "OPT" : "FUT", value));
        } else if (is_government_security(row.symbol, row.isin)) {
            out.fills.push_back(fill_of(row, "GSEC", value));
        } else {
            const Quantities& q = *find(instrument(row));
            const auto [intraday, delivery] = split_intraday(value, std::min(q.bought, q.sold),
                                                             row.side == 'B' ? q.bought : q.sold);
            if (!intraday.is_zero()) out.fills.push_back(fill_of(row, "INTRA", intraday));
            if (!delivery.is_zero()) {
                out.fills.push_back(
                    fill_of(row, row.isin.starts_with("INF") ? "ETF" : "DEL", delivery));
            }
        }
    }
    out.starts.push_back(out.fills.size());
    return out;
}

// collect_trade_fill_values as views into the rows.
std::vector<ChargeFillView> collect_value_fills(std::span<const TradebookTrade> rows,
                                                Segment segment) {
    std::vector<ChargeFillView> fills;
    fills.reserve(rows.size());
    for (const TradebookTrade& row : rows) {
        fills.push_back(ChargeFillView{row.order_id, row.exchange, "*",
                                       rounded_value_rupees(row, segment == Segment::Mf), row.side,
                                       segment});
    }
    return fills;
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

// The broker account, date and segment of every trade and charge line of
// the contract notes, sorted and without repeats.
class CoveredDays {
  public:
    explicit CoveredDays(const std::vector<TradeNote>& contract_notes) {
        for (const TradeNote& note : contract_notes) {
            // A note's lines are of one or two segments: each is added once.
            const size_t first = days_.size();
            const auto add = [&](Segment segment) {
                for (size_t i = first; i < days_.size(); ++i) {
                    if (std::get<2>(days_[i]) == segment) return;
                }
                days_.emplace_back(note.broker_account_id, note.trade_date, segment);
            };
            for (const NoteTrade& trade : note.trades) add(trade.segment);
            for (const NoteCharge& charge : note.charges) add(charge.segment);
        }
        std::sort(days_.begin(), days_.end());
        days_.erase(std::unique(days_.begin(), days_.end()), days_.end());
    }

    bool contains(int64_t broker_account_id, Date date, Segment segment) const {
        return std::binary_search(days_.begin(), days_.end(),
                                  std::tuple(broker_account_id, date, segment));
    }

  private:
    std::vector<std::tuple<int64_t, Date, Segment>> days_;
};

// Normalised treasury-bill symbol -> ISIN, as RebuildContext::tbill_isins.
using TbillIsins = std::map<std::string, std::string, std::less<>>;

// Completes a missing ISIN: a CASH symbol's from the map, else a treasury
// bill's from the bills' ISINs (or its normalised symbol), as
// isin_or_symbol_for_gsec gives it from the context's.
void complete_isin(const TbillIsins& tbill_isins, const SymbolIsins& isins, TradebookTrade& row) {
    if (!row.isin.empty()) return;
    if (row.segment == Segment::Cash) {
        if (auto it = isins.own.find(row.symbol); it != isins.own.end()) {
            row.isin = it->second;
            return;
        }
        if (const std::string* isin = isins.find_noted(row.symbol)) {
            row.isin = *isin;
            return;
        }
    }
    if (!parse_tbill_symbol(row.symbol)) return;
    std::string normalised = normalise_gsec_symbol(row.symbol);
    const auto it = tbill_isins.find(normalised);
    row.isin = it != tbill_isins.end() ? it->second : std::move(normalised);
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
    LinkedLedgers linked;
    CommodityWindows windows;
    TradebookExpiries expiries;
    std::optional<FuturesOpenDays> futures_open;  // of expiries.futures
    AuctionAmounts auctions;
    ObligationSums obligations;
    bool any_charge_overrides = true;  // false: the table is empty, no note has any
};

// What the charge rates make of one group's rows, worked out for every
// group before the notes are made (independently, so on several threads):
// the estimated charges, and the trade lines with their brokerage (plain
// value lines for mutual funds and off-market rows).
struct PricedGroup {
    std::vector<EstimatedCharge> estimate;
    std::vector<NoteTrade> trades;
};

// One thread's rate indexes: an index remembers its answers, so each
// thread has its own.
struct RateIndexes {
    RateIndexes(std::span<const ChargeRate> all, std::span<const ChargeRate> mf)
        : rates(all), mf_rates(mf) {}
    ChargeRateIndex rates;
    ChargeRateIndex mf_rates;
};

PricedGroup price_trade_book_rows(const ChargeRateIndex& index, std::string_view broker, Date date,
                                  std::span<const TradebookTrade> rows) {
    const RowFills fills = collect_row_fills(rows);
    PricedGroup priced;
    priced.estimate = estimate_note_charges(index, broker, date, fills.fills);
    priced.trades = estimate_trade_brokerage(rows, fills.fills, fills.starts, index, broker, date);
    return priced;
}

PricedGroup price_mutual_fund_rows(const ChargeRateIndex& index, std::string_view broker, Date date,
                                   std::span<const TradebookTrade> rows) {
    PricedGroup priced;
    priced.estimate =
        estimate_note_charges(index, broker, date, collect_value_fills(rows, Segment::Mf));
    priced.trades = collect_trade_value_lines(rows);
    return priced;
}

Result<std::vector<ChargeOverride>> note_charge_overrides(Book& book, const NoteInputs& inputs,
                                                          int64_t broker_account_id, Date date,
                                                          Segment segment) {
    if (!inputs.any_charge_overrides) return std::vector<ChargeOverride>{};
    return load_charge_overrides(book, broker_account_id, date, segment);
}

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
                                         const NoteOwner& owner, Date date, PricedGroup priced) {
    std::vector<EstimatedCharge>& estimate = priced.estimate;
    auto overrides =
        note_charge_overrides(book, inputs, owner.broker_account_id, date, Segment::Mf);
    if (!overrides) return fail(std::move(overrides).error());
    apply_charge_overrides(estimate, *overrides);

    TradeNote note = make_note(owner, fmt::format("Mutual funds {}", format_date(date, "%d-%m-%Y")),
                               date, NoteKind::MutualFunds);
    note.charges = negate_charge_amounts(estimate, Segment::Mf);
    note.trades = std::move(priced.trades);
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

// One tb_notes row, written once every note is made.
struct TbNoteRow {
    int64_t broker_account_id = 0;
    std::string trade_date;
    std::string_view segment;
    int64_t trades = 0;
    Paise net = 0;
    std::string charges;  // collect_head_amounts joined by ';'
    bool corrected = false;
};

Result<TradeNote> build_trade_book_note(RebuildContext& context, const NoteInputs& inputs,
                                        NoteOwner owner, const GroupKey& key,
                                        std::span<const TradebookTrade> rows, PricedGroup priced,
                                        std::span<const NoteTrade> closing_trades,
                                        std::span<const ExpiringIndexOption> options,
                                        std::vector<TbNoteRow>& summaries) {
    Book& book = context.book;
    const Date date = key.date;
    const Segment segment = key.segment;

    std::vector<EstimatedCharge>& estimate = priced.estimate;
    if (segment == Segment::Comm) place_commodity_note(inputs, date, rows, estimate, owner);

    auto overrides = note_charge_overrides(book, inputs, owner.broker_account_id, date, segment);
    if (!overrides) return fail(std::move(overrides).error());
    apply_charge_overrides(estimate, *overrides);
    const bool corrected = !overrides->empty();

    std::vector<NoteTrade>& trades = priced.trades;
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
    note.charges = negate_charge_amounts(estimate, segment);
    if (std::none_of(trades.begin(), trades.end(), is_future_trade)) {
        note.charges.push_back({segment, ChargeHead::Payin, total});
        note.charges.push_back({segment, ChargeHead::Net, net});
    }
    const int64_t trade_count = static_cast<int64_t>(trades.size());
    note.trades = std::move(trades);

    summaries.push_back(
        TbNoteRow{owner.broker_account_id, iso_date(date), segment_code(segment), trade_count, net,
                  fmt::format("{}", fmt::join(collect_head_amounts(estimate), ";")), corrected});
    return note;
}

// Writes the summary rows in their order, sixteen a statement: each
// replaces an earlier one of its account, date and segment as a statement
// of its own would.
Status insert_tb_note_rows(Book& book, std::span<const TbNoteRow> rows) {
    static const std::string batch_sql =
        multi_row_insert_sql(tb_notes_insert_head(), TB_NOTES_COLUMNS, TB_NOTES_BATCH);
    static const std::string single_sql =
        multi_row_insert_sql(tb_notes_insert_head(), TB_NOTES_COLUMNS, 1);
    size_t next = 0;
    while (next < rows.size()) {
        const size_t count = rows.size() - next >= TB_NOTES_BATCH ? TB_NOTES_BATCH : 1;
        auto insert = book.db.prepare_cached(count == TB_NOTES_BATCH ? batch_sql : single_sql);
        if (!insert) return fail(std::move(insert).error());
        for (size_t k = 0; k < count; ++k) {
            const TbNoteRow& row = rows[next + k];
            const int first = static_cast<int>(k * TB_NOTES_COLUMNS) + 1;
            insert->bind(first, row.broker_account_id)
                .bind(first + 1, TextRef{row.trade_date})
                .bind(first + 2, TextRef{row.segment})
                .bind(first + 3, row.trades)
                .bind(first + 4, row.net)
                .bind(first + 5, TextRef{row.charges})
                .bind(first + 6, int64_t{row.corrected ? 1 : 0});
        }
        if (auto written = insert->run(); !written) return fail(std::move(written).error());
        next += count;
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// 2. trade lines, fills and charge texts (the exported helpers)
// ---------------------------------------------------------------------------

std::vector<NoteTrade> collect_trade_value_lines(std::span<const TradebookTrade> rows) {
    std::vector<NoteTrade> lines;
    lines.reserve(rows.size());
    for (const TradebookTrade& row : rows) lines.push_back(build_trade_value_line(row, Decimal()));
    return lines;
}

namespace {

ChargeFill owned_fill(const ChargeFillView& fill) {
    return ChargeFill{std::string(fill.order_id),
                      std::string(fill.exchange),
                      std::string(fill.product),
                      fill.value,
                      fill.side,
                      fill.segment};
}

}  // namespace

std::vector<ChargeFill> collect_trade_fill_values(std::span<const TradebookTrade> rows,
                                                  Segment segment) {
    std::vector<ChargeFill> fills;
    fills.reserve(rows.size());
    for (const ChargeFillView& fill : collect_value_fills(rows, segment)) {
        fills.push_back(owned_fill(fill));
    }
    return fills;
}

std::vector<std::vector<ChargeFill>> collect_tradebook_fills(std::span<const TradebookTrade> rows) {
    const RowFills views = collect_row_fills(rows);
    std::vector<std::vector<ChargeFill>> fills(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        for (size_t f = views.starts[k]; f < views.starts[k + 1]; ++f) {
            fills[k].push_back(owned_fill(views.fills[f]));
        }
    }
    return fills;
}

std::vector<NoteCharge> negate_charge_amounts(std::span<const EstimatedCharge> charges,
                                              Segment segment) {
    std::vector<NoteCharge> lines;
    lines.reserve(charges.size());
    for (const EstimatedCharge& charge : charges) {
        lines.push_back({segment, charge.head, -charge.amount});
    }
    return lines;
}

std::vector<std::string> collect_head_amounts(std::span<const EstimatedCharge> charges) {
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

namespace {

// One group's rows, a range of the rows put in group order.
struct Group {
    GroupKey key;
    size_t begin = 0;
    size_t end = 0;
};

// Puts the rows in the order of their groups' keys, each group's rows in
// the given order; gives the groups in key order, the expiry days of
// `extra` with an empty group unless rows make one, and in `ranks`, for
// each place of the rows so put, the place its row has in the given order.
// A day of more keys than this has its rows sorted.
constexpr size_t MAX_BUCKETED_KEYS = 64;

std::vector<Group> group_rows(std::vector<TradebookTrade>& rows, std::span<const size_t> order,
                              const std::set<GroupKey>& extra, std::vector<size_t>& ranks) {
    struct Placed {
        GroupKey key;
        size_t rank = 0;   // place in the rows' order
        size_t index = 0;  // in the rows
    };
    std::vector<Placed> placed;
    placed.reserve(rows.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        const TradebookTrade& row = rows[i];
        placed.push_back(
            {GroupKey{row.trade_date, row.broker_account_id, row.segment, row.off_market}, k, i});
    }
    const auto before = [](const Placed& a, const Placed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.rank < b.rank;
    };
    // The rows come in date order: then each day's rows are sorted alone.
    const bool by_day =
        std::is_sorted(placed.begin(), placed.end(),
                       [](const Placed& a, const Placed& b) { return a.key.date < b.key.date; });
    if (!by_day) {
        std::sort(placed.begin(), placed.end(), before);
    } else {
        // The rows of a day come in rank order: sorted by key, each key's
        // rows keep that order. A day has few keys, so its rows go to their
        // keys' places in one pass.
        std::vector<GroupKey> day_keys;
        std::vector<uint32_t> key_of;
        std::vector<uint32_t> by_key;
        std::vector<size_t> counts;
        std::vector<size_t> starts;
        std::vector<Placed> sorted;
        for (auto day = placed.begin(); day != placed.end();) {
            auto next = day + 1;
            while (next != placed.end() && next->key.date == day->key.date) ++next;
            if (std::is_sorted(day, next, before)) {
                day = next;
                continue;
            }
            day_keys.clear();
            key_of.clear();
            for (auto at = day; at != next && day_keys.size() <= MAX_BUCKETED_KEYS; ++at) {
                const auto known = std::find(day_keys.begin(), day_keys.end(), at->key);
                key_of.push_back(static_cast<uint32_t>(known - day_keys.begin()));
                if (known == day_keys.end()) day_keys.push_back(at->key);
            }
            if (day_keys.size() > MAX_BUCKETED_KEYS) {
                std::sort(day, next, before);
                day = next;
                continue;
            }
            // Each key's first place, the keys taken in their order.
            by_key.resize(day_keys.size());
            for (size_t k = 0; k < by_key.size(); ++k) by_key[k] = static_cast<uint32_t>(k);
            std::sort(by_key.begin(), by_key.end(),
                      [&](uint32_t a, uint32_t b) { return day_keys[a] < day_keys[b]; });
            starts.assign(day_keys.size(), 0);
            counts.assign(day_keys.size(), 0);
            for (const uint32_t k : key_of) ++counts[k];
            size_t first = 0;
            for (const uint32_t k : by_key) {
                starts[k] = first;
                first += counts[k];
            }
            sorted.resize(key_of.size());
            for (size_t i = 0; i < key_of.size(); ++i)
                sorted[starts[key_of[i]]++] = day[static_cast<ptrdiff_t>(i)];
            std::copy(sorted.begin(), sorted.end(), day);
            day = next;
        }
    }

    std::vector<Group> groups;
    auto next_extra = extra.begin();
    const auto add_extra_before = [&](const GroupKey* key, size_t at) {
        while (next_extra != extra.end() && (key == nullptr || *next_extra < *key)) {
            groups.push_back({*next_extra, at, at});
            ++next_extra;
        }
        if (key != nullptr && next_extra != extra.end() && *next_extra == *key) ++next_extra;
    };
    std::vector<size_t> placement;
    placement.reserve(rows.size());
    for (size_t k = 0; k < placed.size();) {
        const GroupKey& key = placed[k].key;
        add_extra_before(&key, k);
        Group group{key, k, k};
        for (; k < placed.size() && placed[k].key == key; ++k) placement.push_back(placed[k].index);
        group.end = k;
        groups.push_back(group);
    }
    add_extra_before(nullptr, placed.size());
    ranks.resize(placed.size());
    for (size_t k = 0; k < placed.size(); ++k) ranks[k] = placed[k].rank;
    put_in_order(rows, std::move(placement));
    return groups;
}

}  // namespace

namespace {

// Whether a treasury-bill bid may take the row (hand_over_to_tbill_bid
// looks at no other row).
bool may_go_to_tbill_bid(const TradebookTrade& row) {
    return row.off_market && row.side == 'B' && parse_tbill_symbol(row.symbol).has_value();
}

// The trade book grouped into the notes' groups and priced, with all that
// the notes are made of that the rebuild's own connection and its earlier
// stages do not decide: which days the contract notes cover, which rows
// the treasury-bill bids take, the charge overrides and the index-expiry
// settlements are left to build_grouped_notes. Reads only tables a rebuild
// does not write, so any connection to the book may do it.
struct GroupedRows {
    Date today;                        // of the expiring index options
    TbillIsins tbill_isins;            // those the bills' ISINs were completed with
    std::vector<TradebookTrade> rows;  // in group order, ISINs completed
    std::vector<Group> groups;
    NoteInputs inputs;
    std::vector<PlannedIssue> issues;  // of the delivery settlements
    std::vector<PricedGroup> priced;   // one per group, empty for a group without rows
    // Places in `rows` of the rows a bid may take, in the order of the
    // rows' dates and times.
    std::vector<size_t> bid_candidates;
};

// What the notes take from the tables beside the trade book: the charge
// rates, the ledger's evidence and the bills' ISINs.
struct NoteEvidence {
    std::vector<ChargeRate> rates;
    LinkedLedgers linked;
    ObligationSums obligations;
    bool any_charge_overrides = true;
    TbillIsins tbill_isins;  // unless known
};

Result<NoteEvidence> read_note_evidence(Book& book, const TbillIsins* known) {
    NoteEvidence evidence;
    auto rates = list_charge_rates(book);
    if (!rates) return fail(std::move(rates).error());
    evidence.rates = std::move(*rates);
    auto linked = load_linked_ledger_accounts(book);
    if (!linked) return fail(std::move(linked).error());
    evidence.linked = std::move(*linked);
    auto obligations = sum_ledger_obligations(book);
    if (!obligations) return fail(std::move(obligations).error());
    evidence.obligations = std::move(*obligations);
    auto any_overrides = book.db.query_one<int64_t>(ANY_CHARGE_OVERRIDE_SQL);
    if (!any_overrides) return fail(std::move(any_overrides).error());
    evidence.any_charge_overrides = any_overrides->value_or(1) != 0;
    if (known == nullptr) {
        auto read = read_tbill_isins(book);
        if (!read) return fail(std::move(read).error());
        evidence.tbill_isins = std::move(*read);
    }
    return evidence;
}

// The expiries of the rows (collect_tradebook_expiries) with the issues of
// their delivery settlements left unwritten.
struct RowExpiries {
    TradebookExpiries expiries;
    std::vector<PlannedIssue> issues;
};

// f() on a thread of its own, or where the future is waited for when no
// thread can be started.
template <class F>
std::future<std::invoke_result_t<F>> run_beside(F f) {
    try {
        return std::async(std::launch::async, f);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, f);
    }
}

// The futures book is built on a thread of its own beside the rest.
RowExpiries collect_row_expiries(std::span<const TradebookTrade> rows,
                                 std::span<const size_t> order, Date today) {
    auto futures = run_beside([rows, order] { return build_futures_position_book(rows, order); });
    RowExpiries out;
    const DeliveryRows deliveries = index_delivery_rows(rows, order);
    const DerivativePositionTable table = build_derivative_positions(rows, order);
    out.expiries.index_options = collect_expiring_index_options(table, rows, today);
    PlannedSettlements planned = plan_delivery_settlements(table, rows, deliveries);
    out.expiries.closing_trades = std::move(planned.closing);
    out.issues = std::move(planned.issues);
    out.expiries.futures = futures.get();
    return out;
}

// The bills' ISINs are `known` ones, else read here. Ahead, the tables
// beside the trade book are read on a connection and a thread of their
// own while the rows are, and the expiries worked out on another thread
// while the rows' ISINs are looked up.
Result<GroupedRows> group_tradebook_rows(Book& book, Date today, const TbillIsins* known,
                                         bool ahead) {
    std::unique_ptr<BookReadAhead<NoteEvidence>> evidence_ahead;
    if (ahead) {
        evidence_ahead = BookReadAhead<NoteEvidence>::start(
            book, [known](Book& reader) { return read_note_evidence(reader, known); });
    }
    // Read ahead, the connection's view is what is committed: the rows are
    // read in pieces beside one another.
    auto loaded = load_tradebook_rows(book, ahead ? TRADEBOOK_PIECE_ROWS : 0);
    if (!loaded) return fail(std::move(loaded).error());
    GroupedRows out;
    out.today = today;
    // In id order until they are grouped; `order` is that of their dates
    // and times, in which each pass that cares about it reads them.
    std::vector<TradebookTrade>& rows = out.rows;
    rows = std::move(loaded->rows);
    // An empty trade book makes no group, so no note and no issue: the
    // tables beside it need not be read.
    if (rows.empty() && known != nullptr) {
        out.tbill_isins = *known;
        return out;
    }
    const std::span<const size_t> order = loaded->order;
    // The rows are only read until the expiries are in.
    auto expiries_beside =
        run_beside([&rows, order, today] { return collect_row_expiries(rows, order, today); });
    // Waits for the expiries on every way out, as they read the rows.
    struct WaitFor {
        std::future<RowExpiries>& future;
        ~WaitFor() {
            if (future.valid()) future.wait();
        }
    } wait_for_expiries{expiries_beside};

    Result<NoteEvidence> evidence = fail("");
    if (evidence_ahead) evidence = evidence_ahead->take();
    if (!evidence) evidence = read_note_evidence(book, known);
    if (!evidence) return fail(std::move(evidence).error());
    NoteInputs& inputs = out.inputs;
    inputs.rates = std::move(evidence->rates);
    inputs.mf_rates = collect_mf_gst_rates(inputs.rates);
    inputs.linked = std::move(evidence->linked);
    inputs.windows = commodity_position_windows(rows, inputs.linked.pairs);
    auto auctions = load_auction_lines(book, rows);
    if (!auctions) return fail(std::move(auctions).error());
    inputs.auctions = std::move(*auctions);
    inputs.obligations = std::move(evidence->obligations);
    inputs.any_charge_overrides = evidence->any_charge_overrides;
    out.tbill_isins = known != nullptr ? *known : std::move(evidence->tbill_isins);

    // Every row's ISIN completed before any row moves (the ISINs by symbol
    // are views into the rows), and once the expiries are in. Only a CASH
    // row without an ISIN looks its symbol up: without one the lookups need
    // not be made.
    {
        SymbolIsins none;
        Result<SymbolIsins> isins = std::move(none);
        if (loaded->any_cash_without_isin) isins = collect_symbol_isins(book, rows, order);
        RowExpiries expiries = expiries_beside.get();
        inputs.expiries = std::move(expiries.expiries);
        out.issues = std::move(expiries.issues);
        if (!isins) return fail(std::move(isins).error());
        for (TradebookTrade& row : rows) complete_isin(out.tbill_isins, *isins, row);
    }
    inputs.futures_open.emplace(inputs.expiries.futures);

    // Expiry days of positions the trade book leaves open get a group even
    // without a trade that day.
    std::set<GroupKey> expiry_days;
    for (const auto& [day, options] : inputs.expiries.index_options) {
        expiry_days.insert(GroupKey{day.expiry, day.broker_account_id, day.segment, false});
    }
    for (const auto& [day, trades] : inputs.expiries.closing_trades) {
        expiry_days.insert(GroupKey{day.first, day.second, Segment::Fno, false});
    }
    // Every row grouped: those a bid takes leave their groups later.
    std::vector<size_t> ranks;
    out.groups = group_rows(rows, order, expiry_days, ranks);
    for (size_t p = 0; p < rows.size(); ++p) {
        if (may_go_to_tbill_bid(rows[p])) out.bid_candidates.push_back(p);
    }
    std::sort(out.bid_candidates.begin(), out.bid_candidates.end(),
              [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });

    // The charge rates' part of every note, one group at a time on a few
    // threads, each with indexes of its own.
    const std::span<const TradebookTrade> grouped = rows;
    std::vector<PricedGroup>& priced = out.priced;
    priced.resize(out.groups.size());
    std::vector<std::optional<RateIndexes>> indexes(parallel_for_workers(out.groups.size()));
    parallel_for(out.groups.size(), [&](size_t g, size_t worker) {
        const Group& group = out.groups[g];
        const std::span<const TradebookTrade> group_rows =
            grouped.subspan(group.begin, group.end - group.begin);
        if (group_rows.empty()) return;
        if (!indexes[worker]) indexes[worker].emplace(inputs.rates, inputs.mf_rates);
        const RateIndexes& own = *indexes[worker];
        const std::string_view broker = group_rows.front().broker;
        if (group.key.off_market) {
            priced[g].trades = collect_trade_value_lines(group_rows);
        } else if (group.key.segment == Segment::Mf) {
            priced[g] = price_mutual_fund_rows(own.mf_rates, broker, group.key.date, group_rows);
        } else {
            priced[g] = price_trade_book_rows(own.rates, broker, group.key.date, group_rows);
        }
    });
    return out;
}

// The notes of the grouped rows on the rebuild's connection: the delivery
// settlements' issues, the treasury-bill bids' quantities, the groups the
// contract notes leave uncovered made notes, their tb_notes rows.
Result<std::vector<TradeNote>> build_grouped_notes(RebuildContext& context,
                                                   const std::vector<TradeNote>& contract_notes,
                                                   GroupedRows& grouped_rows) {
    Book& book = context.book;
    const NoteInputs& inputs = grouped_rows.inputs;
    for (const PlannedIssue& issue : grouped_rows.issues) {
        if (auto done = info_issue(context, issue.date, issue.text); !done) {
            return fail(std::move(done).error());
        }
    }
    const std::span<const TradebookTrade> grouped = grouped_rows.rows;
    // The bids take their quantities in the order of the rows' dates and
    // times; the rows they take make no note.
    std::vector<bool> taken;
    if (!context.tbill_bids.empty()) {
        for (const size_t p : grouped_rows.bid_candidates) {
            if (!hand_over_to_tbill_bid(context, grouped[p])) continue;
            taken.resize(grouped.size());
            taken[p] = true;
        }
    }
    const CoveredDays covered(contract_notes);
    const auto is_covered = [&](const GroupKey& key) {
        return !key.off_market && covered.contains(key.broker_account_id, key.date, key.segment);
    };

    std::vector<TradeNote> notes;
    std::vector<TbNoteRow> summaries;
    std::vector<TradebookTrade> kept;  // an off-market group's rows no bid took
    for (size_t g = 0; g < grouped_rows.groups.size(); ++g) {
        const Group& group = grouped_rows.groups[g];
        const GroupKey& key = group.key;
        std::span<const TradebookTrade> group_rows =
            grouped.subspan(group.begin, group.end - group.begin);
        PricedGroup& priced = grouped_rows.priced[g];
        if (!taken.empty() && std::any_of(taken.begin() + static_cast<ptrdiff_t>(group.begin),
                                          taken.begin() + static_cast<ptrdiff_t>(group.end),
                                          [](bool t) { return t; })) {
            // Only off-market rows are taken: their lines are plain values.
            kept.clear();
            for (size_t p = group.begin; p < group.end; ++p) {
                if (!taken[p]) kept.push_back(grouped[p]);
            }
            if (kept.empty()) continue;
            group_rows = kept;
            priced.trades = collect_trade_value_lines(group_rows);
        }
        if (is_covered(key)) continue;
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
            note.trades = std::move(priced.trades);
            notes.push_back(std::move(note));
            continue;
        }
        auto note = key.segment == Segment::Mf
                        ? build_mutual_fund_note(book, inputs, owner, key.date, std::move(priced))
                        : build_trade_book_note(context, inputs, owner, key, group_rows,
                                                std::move(priced), closing, options, summaries);
        if (!note) return fail(std::move(note).error());
        notes.push_back(std::move(*note));
    }
    if (auto written = insert_tb_note_rows(book, summaries); !written) {
        return fail(std::move(written).error());
    }
    return notes;
}

}  // namespace

struct TradebookRowsPrefetch::State {
    std::unique_ptr<BookReadAhead<GroupedRows>> groups;
    bool grouped_ahead = false;
};

TradebookRowsPrefetch::TradebookRowsPrefetch(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

TradebookRowsPrefetch::~TradebookRowsPrefetch() = default;

std::shared_ptr<TradebookRowsPrefetch> TradebookRowsPrefetch::start(const Book& book) {
    auto state = std::make_unique<State>();
    // Today is read here, on the rebuild's thread, and again where the
    // groups are taken.
    const Date today = today_local_date();
    state->groups = BookReadAhead<GroupedRows>::start(
        book, [today](Book& reader) { return group_tradebook_rows(reader, today, nullptr, true); });
    if (!state->groups) return nullptr;
    return std::shared_ptr<TradebookRowsPrefetch>(new TradebookRowsPrefetch(std::move(state)));
}

bool TradebookRowsPrefetch::grouped_ahead() const { return state_->grouped_ahead; }

Result<std::vector<TradeNote>> build_tradebook_notes(RebuildContext& context,
                                                     const std::vector<TradeNote>& contract_notes) {
    // The groups worked out beside the first stages, when they could be and
    // for the today and the bills' ISINs this stage sees; else, and after
    // any failure there, worked out here.
    const Date today = today_local_date();
    Result<GroupedRows> grouped = fail("");
    if (const auto prefetch = std::exchange(context.tradebook_rows, nullptr)) {
        grouped = prefetch->state().groups->take();
        if (grouped && (grouped->today != today || grouped->tbill_isins != context.tbill_isins)) {
            grouped = fail("");
        }
        prefetch->state().grouped_ahead = grouped.has_value();
    }
    if (!grouped) grouped = group_tradebook_rows(context.book, today, &context.tbill_isins, false);
    if (!grouped) return fail(std::move(grouped).error());
    return build_grouped_notes(context, contract_notes, *grouped);
}

}  // namespace qm
