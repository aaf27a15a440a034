#include "engine/rebuild_fingerprint.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "db/book.h"

namespace qm {

namespace {

// The tables a rebuild writes whole, reading nothing of what they held
// (round_trips too: emptied and written afresh, their ids from 1);
// vouchers and voucher_lines are read for their manual rows only.
constexpr std::array<std::string_view, 8> DERIVED_TABLES = {
    "lots",     "lot_sales",          "pnl_events",          "issues",
    "tb_notes", "year_end_positions", "account_year_totals", "round_trips",
};

struct RowFilter {
    std::string_view table;
    // The rows read, as a condition on the table's own columns, and the
    // same rows as the condition a read of one range of rowids adds
    // (empty: the first).
    std::string_view rows;
    std::string_view rows_in_range;
};
constexpr std::array<RowFilter, 3> ROW_FILTERS = {{
    // The version of the built-in rates seeded, which the first open of a
    // new book records (the rates themselves are read), and the
    // fingerprint itself.
    {"meta", "key NOT IN ('statutory_rates','rebuild_fingerprint')", ""},
    {"vouchers", "source='MANUAL'", ""},
    // The lines of manual vouchers: the whole table by rowid, so that the
    // lines of other vouchers are not read; a range by looking up the
    // voucher of each of its lines.
    {"voucher_lines",
     "rowid IN (SELECT l.rowid FROM vouchers v JOIN voucher_lines l ON l.voucher_id=v.id "
     "WHERE v.source='MANUAL')",
     "EXISTS(SELECT 1 FROM vouchers v WHERE v.id=voucher_lines.voucher_id AND "
     "v.source='MANUAL')"},
}};

// The tables read that a rebuild writes too (the accounts it drops): their
// digest is taken on the rebuild's own connection, after its writes. The
// manual vouchers and their lines a rebuild keeps, ids and all, so theirs
// is read with the other tables.
constexpr std::array<std::string_view, 1> WRITTEN_BY_REBUILD = {"accounts"};

// A table's rows are digested in pieces, one for each 2^CHUNK_BITS rowids
// that hold a row read, in rowid order: what goes into the digest depends
// on the rows alone, never on how they were read (the whole table in one
// statement, or ranges of rowids on several connections at once).
constexpr int CHUNK_BITS = 15;
// Ranges of a table above which it is read in one statement: rowids
// scattered far apart.
constexpr int64_t MAX_RANGES = 4096;
// Rowids below which the digest is read on one connection.
constexpr uint64_t PARALLEL_FROM_ROWS = 20000;

// The fingerprint is the meta row of this key, its value
// "{rules version}|{date}|{digest}|{vouchers}|{warnings}".
constexpr std::string_view STORE =
    "INSERT OR REPLACE INTO meta(key,value) VALUES('rebuild_fingerprint',?1)";
constexpr std::string_view READ = "SELECT value FROM meta WHERE key='rebuild_fingerprint'";
constexpr std::string_view FORGET = "DELETE FROM meta WHERE key='rebuild_fingerprint'";

// A whole decimal number of at most 18 digits, nothing else.
std::optional<int64_t> parse_count(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

enum : unsigned char { TAG_NULL = 0, TAG_INTEGER = 1, TAG_REAL = 2, TAG_TEXT = 3, TAG_BLOB = 4 };

// BLAKE2b-256 fed through a buffer, so that the many small values of a row
// cost one copy each rather than one call each.
class Digest {
  public:
    Digest() {
        crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES);
        buffer_.reserve(FLUSH_AT + 64);
    }
    void add(const void* data, size_t n) {
        if (n >= FLUSH_AT) {
            flush();
            crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), n);
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        if (buffer_.size() >= FLUSH_AT) flush();
    }
    void add(std::string_view text) { add(text.data(), text.size()); }
    void add_byte(unsigned char b) {
        buffer_.push_back(b);
        if (buffer_.size() >= FLUSH_AT) flush();
    }
    void add_u64(uint64_t v) {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
        add(bytes, 8);
    }
    std::string hex() {
        flush();
        unsigned char out[crypto_generichash_BYTES];
        crypto_generichash_final(&state_, out, sizeof out);
        char text[crypto_generichash_BYTES * 2 + 1];
        sodium_bin2hex(text, sizeof text, out, sizeof out);
        return std::string(text, crypto_generichash_BYTES * 2);
    }

  private:
    static constexpr size_t FLUSH_AT = 1 << 16;
    void flush() {
        if (buffer_.empty()) return;
        crypto_generichash_update(&state_, buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    crypto_generichash_state state_{};
    std::vector<unsigned char> buffer_;
};

bool is_derived(std::string_view table) {
    for (std::string_view name : DERIVED_TABLES) {
        if (name == table) return true;
    }
    return false;
}

const RowFilter* filter_of(std::string_view table) {
    for (const RowFilter& f : ROW_FILTERS) {
        if (f.table == table) return &f;
    }
    return nullptr;
}

bool written_by_rebuild(std::string_view table) {
    for (std::string_view name : WRITTEN_BY_REBUILD) {
        if (name == table) return true;
    }
    return false;
}

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// One statement's worth of a table's rows: all of them, or those with
// rowids from `from` to `to`.
struct Read {
    std::string table;
    bool whole = true;
    int64_t from = 0;
    int64_t to = 0;
    uint64_t rowids = 0;  // at most as many rows in it
};

// The statement of a read: the rowid first, then the table's columns, in
// rowid order.
std::string read_sql(const Read& read) {
    const RowFilter* filter = filter_of(read.table);
    std::string sql = "SELECT rowid, * FROM " + sql_identifier(read.table);
    if (read.whole) {
        if (filter) sql += " WHERE " + std::string(filter->rows);
    } else {
        sql += " WHERE rowid BETWEEN ?1 AND ?2";
        if (filter) {
            sql +=
                " AND (" +
                std::string(filter->rows_in_range.empty() ? filter->rows : filter->rows_in_range) +
                ")";
        }
    }
    sql += " ORDER BY rowid";
    return sql;
}

// What begins each piece of a table: its name, the first rowid of the
// piece's range, its columns and their names.
void add_piece_head(Digest& digest, std::string_view table, int64_t from,
                    const std::vector<std::string>& columns) {
    digest.add_u64(table.size());
    digest.add(table);
    digest.add_u64(static_cast<uint64_t>(from));
    digest.add_u64(columns.size());
    for (const std::string& name : columns) {
        digest.add_u64(name.size());
        digest.add(name);
    }
}

// Adds one column's value of the current row.
Status add_value(Digest& digest, sqlite3* db, sqlite3_stmt* rows, int c) {
    switch (sqlite3_column_type(rows, c)) {
        case SQLITE_NULL:
            digest.add_byte(TAG_NULL);
            break;
        case SQLITE_INTEGER:
            digest.add_byte(TAG_INTEGER);
            digest.add_u64(static_cast<uint64_t>(sqlite3_column_int64(rows, c)));
            break;
        case SQLITE_FLOAT:
            digest.add_byte(TAG_REAL);
            digest.add_u64(std::bit_cast<uint64_t>(sqlite3_column_double(rows, c)));
            break;
        case SQLITE_TEXT: {
            const auto* text = sqlite3_column_text(rows, c);
            if (text == nullptr) return fail(sqlite3_errmsg(db));
            const auto bytes = static_cast<size_t>(sqlite3_column_bytes(rows, c));
            digest.add_byte(TAG_TEXT);
            digest.add_u64(bytes);
            digest.add(text, bytes);
            break;
        }
        default: {
            const void* blob = sqlite3_column_blob(rows, c);
            const auto bytes = static_cast<size_t>(sqlite3_column_bytes(rows, c));
            if (blob == nullptr && bytes > 0) return fail(sqlite3_errmsg(db));
            digest.add_byte(TAG_BLOB);
            digest.add_u64(bytes);
            if (bytes > 0) digest.add(blob, bytes);
            break;
        }
    }
    return {};
}

// The pieces of the rows one read finds, in rowid order. A table's own id
// is one of its columns; the rowid of a table without one is left out, as
// no row of the rebuild follows from it (its order does). The statement is
// kept compiled on the connection: a connection that digests the book again
// (a rebuild's, a range's on a reading connection) compiles it once. Its
// columns are read once it has stepped, as a statement compiled before the
// schema changed is compiled afresh there.
Result<std::vector<std::string>> digest_read(Database& database, const Read& read) {
    auto statement = database.prepare_cached(read_sql(read));
    if (!statement) return fail(std::move(statement).error());
    sqlite3_stmt* raw = statement->handle();
    sqlite3* db = sqlite3_db_handle(raw);
    if (!read.whole) {
        sqlite3_bind_int64(raw, 1, read.from);
        sqlite3_bind_int64(raw, 2, read.to);
    }
    int width = 0;
    std::vector<std::string> columns;
    std::vector<std::string> pieces;
    std::optional<Digest> piece;
    int64_t piece_range = 0;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (width == 0) {
            width = sqlite3_column_count(raw);
            for (int c = 1; c < width; ++c) columns.emplace_back(sqlite3_column_name(raw, c));
        }
        const int64_t range = sqlite3_column_int64(raw, 0) >> CHUNK_BITS;
        if (!piece || range != piece_range) {
            if (piece) pieces.push_back(piece->hex());
            piece.emplace();
            piece_range = range;
            add_piece_head(*piece, read.table, range * (int64_t{1} << CHUNK_BITS), columns);
        }
        for (int c = 1; c < width; ++c) {
            if (auto added = add_value(*piece, db, raw, c); !added) {
                return fail(std::move(added).error());
            }
        }
    }
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    if (piece) pieces.push_back(piece->hex());
    return pieces;
}

// The reads of the tables digested, in name and rowid order. `written`
// picks the tables a rebuild writes, or all the others. A table is read
// whole, but for `ranged`: then in ranges of 2^CHUNK_BITS rowids from its
// lowest to its highest, each read on its own, where its rows allow (the
// lines of manual vouchers only where every voucher is manual, as each of
// a range's lines looks its voucher up; meta always whole). Empty tables
// are not read.
Result<std::vector<Read>> reads_of(Database& database, const std::vector<std::string>& listed,
                                   bool written, bool ranged) {
    std::vector<std::string> tables;
    for (const std::string& table : listed) {
        if (!is_derived(table) && written_by_rebuild(table) == written) tables.push_back(table);
    }
    if (tables.empty()) return std::vector<Read>{};
    // Every table's lowest and highest rowid in one statement.
    std::string bounds_sql = "SELECT ";
    for (size_t t = 0; t < tables.size(); ++t) {
        const std::string name = sql_identifier(tables[t]);
        bounds_sql += fmt::format("{}(SELECT MIN(rowid) FROM {}),(SELECT MAX(rowid) FROM {})",
                                  t == 0 ? "" : ",", name, name);
    }
    const bool lines_read = std::ranges::find(tables, "voucher_lines") != tables.end() &&
                            std::ranges::find(tables, "vouchers") != tables.end();
    if (ranged && lines_read) {
        bounds_sql += ",NOT EXISTS(SELECT 1 FROM vouchers WHERE source<>'MANUAL')";
    }
    auto bounds = database.prepare_cached(bounds_sql);
    if (!bounds) return fail(std::move(bounds).error());
    if (!bounds->step()) {
        if (auto status = bounds->status(); !status) return fail(std::move(status).error());
        return fail("no bounds");
    }
    const int all_manual_column = static_cast<int>(tables.size() * 2);
    const bool every_voucher_manual =
        ranged && lines_read && bounds->column_type(all_manual_column) == ColumnType::Integer &&
        bounds->column_int64(all_manual_column) != 0;
    std::vector<Read> reads;
    for (size_t t = 0; t < tables.size(); ++t) {
        const int low_column = static_cast<int>(2 * t);
        if (bounds->column_type(low_column) != ColumnType::Integer) continue;  // empty
        const int64_t low = bounds->column_int64(low_column);
        const int64_t high = bounds->column_int64(low_column + 1);
        const std::string& table = tables[t];
        const int64_t first = low >> CHUNK_BITS;
        const int64_t last = high >> CHUNK_BITS;
        const bool whole = !ranged || table == "meta" ||
                           (table == "voucher_lines" && !every_voucher_manual) ||
                           last - first > MAX_RANGES;
        if (whole) {
            const uint64_t rowids = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
            reads.push_back(Read{table, true, 0, 0, rowids == 0 ? UINT64_MAX : rowids});
            continue;
        }
        for (int64_t k = first; k <= last; ++k) {
            const int64_t from = k * (int64_t{1} << CHUNK_BITS);
            const int64_t to = from + ((int64_t{1} << CHUNK_BITS) - 1);
            const uint64_t rowids = static_cast<uint64_t>(std::min(to, high)) -
                                    static_cast<uint64_t>(std::max(from, low)) + 1;
            reads.push_back(Read{table, false, from, to, rowids});
        }
    }
    if (auto status = bounds->status(); !status) return fail(std::move(status).error());
    return reads;
}

// The pieces of the reads, in their order, read on up to eight connections
// at once: `database` and read-only connections to the file at `path` (on
// `database` alone when there is no path, the rows are few or no thread
// starts).
Result<std::vector<std::string>> digest_reads(Database& database, const std::filesystem::path& path,
                                              const std::vector<Read>& reads) {
    std::vector<Result<std::vector<std::string>>> results(reads.size(), fail("not read"));
    // Threads and connections pay only for long tables.
    uint64_t rowids = 0;
    for (const Read& read : reads) {
        rowids = read.rowids > UINT64_MAX - rowids ? UINT64_MAX : rowids + read.rowids;
    }
    const size_t threads =
        path.empty() || rowids < PARALLEL_FROM_ROWS
            ? 1
            : std::min<size_t>(
                  {std::max<size_t>(std::thread::hardware_concurrency(), 1), 8, reads.size()});
    const size_t others = threads - 1;
    std::atomic<size_t> next{0};
    auto work = [&](Database* db) {
        for (size_t i = next++; i < reads.size(); i = next++)
            results[i] = digest_read(*db, reads[i]);
    };
    std::vector<std::thread> pool;
    std::vector<Database> connections;
    for (size_t t = 0; t < others; ++t) {
        auto opened = Database::open(path, OPEN_READ_ONLY_FLAGS | SQLITE_OPEN_NOMUTEX);
        if (opened) connections.push_back(std::move(*opened));
    }
    try {
        for (Database& connection : connections) pool.emplace_back(work, &connection);
    } catch (const std::system_error&) {
        // Fewer threads; this one reads the rest.
    }
    work(&database);
    for (std::thread& thread : pool) thread.join();
    std::vector<std::string> out;
    for (auto& result : results) {
        if (!result) return fail(std::move(result).error());
        for (std::string& piece : *result) out.push_back(std::move(piece));
    }
    return out;
}

// One digest of both parts, the part of the other tables first.
std::string combined(const std::vector<std::string>& others,
                     const std::vector<std::string>& written) {
    Digest digest;
    for (const auto* part : {&others, &written}) {
        digest.add_u64(part->size());
        for (const std::string& chunk : *part) digest.add(chunk);
    }
    return digest.hex();
}

// The book's tables in name order, those a rebuild derives too.
Result<std::vector<std::string>> list_tables(Database& database) {
    return database.query_all<std::string>(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
}

// The digests of the tables a rebuild writes (written) or of all the others
// of `tables`, in ranges on several connections at once when `path` is
// given.
Result<std::vector<std::string>> digest_part(Database& database, const std::filesystem::path& path,
                                             const std::vector<std::string>& tables, bool written) {
    auto reads = reads_of(database, tables, written, !path.empty());
    if (!reads) return fail(std::move(reads).error());
    return digest_reads(database, path, *reads);
}

// Both parts on one connection, of one listing of its tables.
Result<std::string> digest_both_parts(Database& database, const std::filesystem::path& path) {
    auto tables = list_tables(database);
    if (!tables) return fail(std::move(tables).error());
    auto others = digest_part(database, path, *tables, false);
    if (!others) return fail(std::move(others).error());
    auto written = digest_part(database, path, *tables, true);
    if (!written) return fail(std::move(written).error());
    return combined(*others, *written);
}

}  // namespace

Result<std::string> rebuild_inputs_digest(Book& book) {
    // One read transaction, so that the other connections read what this
    // one sees: no writer commits while it lasts.
    std::optional<Transaction> reading;
    if (sqlite3_get_autocommit(book.db.handle())) {
        auto begun = book.db.begin();
        if (!begun) return fail(std::move(begun).error());
        reading.emplace(std::move(*begun));
        if (auto seen = book.db.query_one<int64_t>("SELECT COUNT(*) FROM sqlite_master"); !seen) {
            return fail(std::move(seen).error());
        }
    }
    return digest_both_parts(book.db, book.path);
}

InputsDigestAhead InputsDigestAhead::start(const Book& book, bool spread) {
    InputsDigestAhead ahead;
    if (book.path.empty()) return ahead;
    try {
        ahead.others_ = std::async(std::launch::async, [path = book.path, spread]() {
            auto db = Database::open(path, OPEN_READ_ONLY_FLAGS | SQLITE_OPEN_NOMUTEX);
            if (!db) return Result<std::vector<std::string>>(fail(std::move(db).error()));
            // On this one connection unless spread: the rebuild's own
            // threads need the cores more, and it has the whole rebuild's
            // time.
            auto tables = list_tables(*db);
            if (!tables) return Result<std::vector<std::string>>(fail(std::move(tables).error()));
            return digest_part(*db, spread ? path : std::filesystem::path(), *tables, false);
        });
    } catch (const std::system_error&) {
        // Read at the end instead.
    }
    return ahead;
}

InputsDigestAhead::~InputsDigestAhead() {
    if (others_.valid()) others_.wait();
}

Result<std::string> InputsDigestAhead::finish(Book& book) {
    if (!others_.valid()) return digest_both_parts(book.db, {});
    Result<std::vector<std::string>> others = others_.get();
    if (!others) return fail(std::move(others).error());
    auto tables = list_tables(book.db);
    if (!tables) return fail(std::move(tables).error());
    auto written = digest_part(book.db, {}, *tables, true);
    if (!written) return fail(std::move(written).error());
    return combined(*others, *written);
}

Status store_rebuild_fingerprint(Book& book, Date today, const RebuildSummary& summary,
                                 InputsDigestAhead& inputs) {
    auto digest = inputs.finish(book);
    if (!digest) return fail(std::move(digest).error());
    const std::string value = fmt::format("{}|{}|{}|{}|{}", REBUILD_RULES_VERSION, iso_date(today),
                                          *digest, summary.vouchers_generated, summary.warnings);
    auto stored = book.db.execute(STORE, value);
    if (!stored) return fail(std::move(stored).error());
    return {};
}

Status forget_rebuild_fingerprint(Book& book) {
    auto forgotten = book.db.execute(FORGET);
    if (!forgotten) return fail(std::move(forgotten).error());
    return {};
}

std::optional<RebuildSummary> up_to_date_summary(Book& book, Date today) {
    // Read strictly as text: a value of another type is damaged.
    auto kept = book.db.query_one<std::string>(READ);
    if (!kept || !*kept) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = **kept;
    for (size_t bar; (bar = rest.find('|')) != std::string_view::npos;
         rest.remove_prefix(bar + 1)) {
        parts.push_back(rest.substr(0, bar));
    }
    parts.push_back(rest);
    if (parts.size() != 5) return std::nullopt;
    const std::optional<int64_t> version = parse_count(parts[0]);
    const std::optional<int64_t> vouchers = parse_count(parts[3]);
    const std::optional<int64_t> warnings = parse_count(parts[4]);
    if (version != REBUILD_RULES_VERSION || parts[1] != iso_date(today) || !vouchers || !warnings ||
        parts[2].size() != crypto_generichash_BYTES * 2) {
        return std::nullopt;
    }
    auto digest = rebuild_inputs_digest(book);
    if (!digest || *digest != parts[2]) return std::nullopt;
    return RebuildSummary{static_cast<uint64_t>(*vouchers), static_cast<uint64_t>(*warnings)};
}

}  // namespace qm
