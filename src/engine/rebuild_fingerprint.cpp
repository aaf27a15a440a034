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
    std::string_view where;
};
constexpr std::array<RowFilter, 3> ROW_FILTERS = {{
    // The version of the built-in rates seeded, which the first open of a
    // new book records (the rates themselves are read), and the
    // fingerprint itself.
    {"meta", "WHERE key NOT IN ('statutory_rates','rebuild_fingerprint')"},
    {"vouchers", "WHERE source='MANUAL'"},
    // By rowid, so that the lines of other vouchers are not read.
    {"voucher_lines",
     "WHERE rowid IN (SELECT l.rowid FROM vouchers v JOIN voucher_lines l ON l.voucher_id=v.id "
     "WHERE v.source='MANUAL')"},
}};

// The tables read that a rebuild writes too (the accounts it drops): their
// digest is taken on the rebuild's own connection, after its writes. The
// manual vouchers and their lines a rebuild keeps, ids and all, so theirs
// is read with the other tables.
constexpr std::array<std::string_view, 1> WRITTEN_BY_REBUILD = {"accounts"};

// Rows of a table are digested in ranges of 2^CHUNK_BITS rowids, each on
// its own, so that a long table is read by several connections at once.
constexpr int CHUNK_BITS = 15;
constexpr int64_t MAX_CHUNKS = 4096;
// Rows below which the digest is read on one connection.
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

std::string_view filter_of(std::string_view table) {
    for (const RowFilter& f : ROW_FILTERS) {
        if (f.table == table) return f.where;
    }
    return {};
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

using StatementPtr = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// The rows of one table with rowids from `from` to `to` (a filtered table is
// taken whole): its name, columns and range, then every row in rowid order.
// A table's own id is one of its columns; the rowid of a table without one
// is left out, as no row of the rebuild follows from it (its order does).
Result<std::string> digest_chunk(sqlite3* db, const std::string& table, int64_t from, int64_t to) {
    const std::string_view where = filter_of(table);
    std::string sql = "SELECT * FROM " + sql_identifier(table) + " ";
    if (!where.empty()) {
        sql += std::string(where);
    } else {
        sql += "WHERE rowid BETWEEN ?1 AND ?2";
    }
    sql += " ORDER BY rowid";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return fail(sqlite3_errmsg(db));
    }
    StatementPtr rows(raw, sqlite3_finalize);
    if (where.empty()) {
        sqlite3_bind_int64(raw, 1, from);
        sqlite3_bind_int64(raw, 2, to);
    }
    Digest digest;
    const int width = sqlite3_column_count(raw);
    digest.add_u64(table.size());
    digest.add(table);
    digest.add_u64(static_cast<uint64_t>(from));
    digest.add_u64(static_cast<uint64_t>(width));
    for (int c = 0; c < width; ++c) {
        const std::string_view name = sqlite3_column_name(raw, c);
        digest.add_u64(name.size());
        digest.add(name);
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        for (int c = 0; c < width; ++c) {
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_NULL:
                    digest.add_byte(TAG_NULL);
                    break;
                case SQLITE_INTEGER:
                    digest.add_byte(TAG_INTEGER);
                    digest.add_u64(static_cast<uint64_t>(sqlite3_column_int64(raw, c)));
                    break;
                case SQLITE_FLOAT:
                    digest.add_byte(TAG_REAL);
                    digest.add_u64(std::bit_cast<uint64_t>(sqlite3_column_double(raw, c)));
                    break;
                case SQLITE_TEXT: {
                    const auto* text = sqlite3_column_text(raw, c);
                    if (text == nullptr) return fail(sqlite3_errmsg(db));
                    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(raw, c));
                    digest.add_byte(TAG_TEXT);
                    digest.add_u64(bytes);
                    digest.add(text, bytes);
                    break;
                }
                default: {
                    const void* blob = sqlite3_column_blob(raw, c);
                    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(raw, c));
                    if (blob == nullptr && bytes > 0) return fail(sqlite3_errmsg(db));
                    digest.add_byte(TAG_BLOB);
                    digest.add_u64(bytes);
                    if (bytes > 0) digest.add(blob, bytes);
                    break;
                }
            }
        }
    }
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    return digest.hex();
}

// One range of one table's rows.
struct Chunk {
    std::string table;
    int64_t from = 0;
    int64_t to = 0;
    uint64_t rowids = 0;  // at most as many rows in it; 0 when not known
};

bool written_by_rebuild(std::string_view table) {
    for (std::string_view name : WRITTEN_BY_REBUILD) {
        if (name == table) return true;
    }
    return false;
}

// The ranges of the tables read, in name and rowid order: a filtered table
// is one range, any other one range per 2^CHUNK_BITS rowids from its
// lowest to its highest (none when it is empty). `written` picks the tables a rebuild
// writes, or all the others.
Result<std::vector<Chunk>> chunks_of(Database& database, bool written) {
    auto tables = database.query_all<std::string>(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    if (!tables) return fail(std::move(tables).error());
    std::vector<Chunk> chunks;
    for (const std::string& table : *tables) {
        if (is_derived(table) || written_by_rebuild(table) != written) continue;
        if (!filter_of(table).empty()) {
            chunks.push_back(Chunk{table, 0, 0});
            continue;
        }
        auto bounds =
            database.query_one<std::tuple<std::optional<int64_t>, std::optional<int64_t>>>(
                "SELECT MIN(rowid), MAX(rowid) FROM " + sql_identifier(table));
        if (!bounds) return fail(std::move(bounds).error());
        const auto [low, high] = bounds->value_or(
            std::tuple<std::optional<int64_t>, std::optional<int64_t>>{std::nullopt, std::nullopt});
        if (!low || !high) continue;  // empty
        const int64_t first = *low >> CHUNK_BITS;
        const int64_t last = *high >> CHUNK_BITS;
        if (last - first > MAX_CHUNKS) {
            // Rowids scattered far apart: the table in one range.
            chunks.push_back(Chunk{table, INT64_MIN, INT64_MAX, UINT64_MAX});
            continue;
        }
        for (int64_t k = first; k <= last; ++k) {
            const int64_t from = k * (int64_t{1} << CHUNK_BITS);
            const int64_t to = from + ((int64_t{1} << CHUNK_BITS) - 1);
            const uint64_t rowids = static_cast<uint64_t>(std::min(to, *high)) -
                                    static_cast<uint64_t>(std::max(from, *low)) + 1;
            chunks.push_back(Chunk{table, from, to, rowids});
        }
    }
    return chunks;
}

// The digests of the chunks, in their order, read on `threads` read-only
// connections to the file at once (on `database` itself when the book has
// no file or no thread starts).
Result<std::vector<std::string>> digest_chunks(Database& database,
                                               const std::filesystem::path& path,
                                               const std::vector<Chunk>& chunks) {
    std::vector<Result<std::string>> results(chunks.size(), fail("not read"));
    // Threads and connections pay only for long tables.
    uint64_t rowids = 0;
    for (const Chunk& chunk : chunks) {
        rowids = chunk.rowids > UINT64_MAX - rowids ? UINT64_MAX : rowids + chunk.rowids;
    }
    const size_t threads =
        path.empty() || rowids < PARALLEL_FROM_ROWS
            ? 0
            : std::min<size_t>(std::min<size_t>(std::thread::hardware_concurrency(), 8),
                               chunks.size());
    std::atomic<size_t> next{0};
    auto work = [&](sqlite3* db) {
        for (size_t i = next++; i < chunks.size(); i = next++) {
            results[i] = digest_chunk(db, chunks[i].table, chunks[i].from, chunks[i].to);
        }
    };
    if (threads > 1) {
        std::vector<std::thread> pool;
        std::vector<Result<Database>> connections;
        for (size_t t = 0; t < threads; ++t) {
            connections.push_back(Database::open(path, OPEN_READ_ONLY_FLAGS | SQLITE_OPEN_NOMUTEX));
        }
        try {
            for (size_t t = 0; t < threads; ++t) {
                if (!connections[t]) continue;
                pool.emplace_back(work, connections[t]->handle());
            }
        } catch (const std::system_error&) {
            // Fewer threads; the rest is read below.
        }
        for (std::thread& thread : pool) thread.join();
    }
    // Whatever is left (everything, without threads) on the book's own.
    work(database.handle());
    std::vector<std::string> out;
    out.reserve(results.size());
    for (auto& result : results) {
        if (!result) return fail(std::move(result).error());
        out.push_back(std::move(*result));
    }
    return out;
}

}  // namespace

namespace {

// The digests of the tables a rebuild writes (written) or of all the others.
Result<std::vector<std::string>> digest_part(Database& database, const std::filesystem::path& path,
                                             bool written) {
    auto chunks = chunks_of(database, written);
    if (!chunks) return fail(std::move(chunks).error());
    return digest_chunks(database, path, *chunks);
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
    auto others = digest_part(book.db, book.path, false);
    if (!others) return fail(std::move(others).error());
    auto written = digest_part(book.db, book.path, true);
    if (!written) return fail(std::move(written).error());
    return combined(*others, *written);
}

InputsDigestAhead InputsDigestAhead::start(const Book& book) {
    InputsDigestAhead ahead;
    if (book.path.empty()) return ahead;
    try {
        ahead.others_ = std::async(std::launch::async, [path = book.path]() {
            auto db = Database::open(path, OPEN_READ_ONLY_FLAGS | SQLITE_OPEN_NOMUTEX);
            if (!db) return Result<std::vector<std::string>>(fail(std::move(db).error()));
            // On this one connection: the rebuild's own threads need the
            // cores more, and it has the whole rebuild's time.
            return digest_part(*db, {}, false);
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
    Result<std::vector<std::string>> others =
        others_.valid() ? others_.get() : digest_part(book.db, {}, false);
    if (!others) return fail(std::move(others).error());
    auto written = digest_part(book.db, {}, true);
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
