// A thin RAII layer over SQLite's C API, used for every statement the
// program runs.
//
// Sections:
//   1. Database    — one connection: open, exec, prepare, one-call helpers
//   2. Statement   — binding, stepping, strict typed column reads, collectors
//   3. Transaction — a guard that rolls back unless committed
//
// Errors are returned, never thrown: every failure is the database's own
// message text (sqlite3_errmsg), or one of the few texts of this layer for
// misuse SQLite cannot report (a NUL in a path, a column of the wrong type,
// a wrong number of parameters).
//
// Typical use:
//
//   auto st = db.prepare_cached("SELECT name, amount FROM t WHERE id=?1");
//   if (!st) return fail(st.error());
//   st->bind(1, id);
//   while (st->step()) total += st->column_int64(1);
//   if (auto done = st->status(); !done) return fail(done.error());
//
// or with a collector:
//
//   auto rows = db.query_all<std::tuple<std::string, Paise>>(
//       "SELECT name, amount FROM t WHERE id=?1", id);
//
// A connection is used by one thread at a time; statements and transactions
// must not outlive the Database they came from.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.h"

namespace qm {

// Bytes of a BLOB column.
using Blob = std::vector<unsigned char>;

// Open flags of a book connection: read-write, create, URI file names, no
// mutex (0x8046).
inline constexpr int OPEN_BOOK_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// Read-only, nothing else: for peeking into files without changing them.
inline constexpr int OPEN_READ_ONLY_FLAGS = SQLITE_OPEN_READONLY;

// How long every connection waits for a lock another connection holds
// before its statement fails (sqlite3_busy_timeout).
inline constexpr int BOOK_BUSY_TIMEOUT_MS = 5000;
// The message of a statement that gave up waiting (SQLITE_BUSY), in place
// of SQLite's "database is locked".
inline constexpr std::string_view BOOK_IN_USE_TEXT =
    "the book is in use by another program; close it and try again";

// Statements kept ready per connection by prepare_cached (least recently
// used ones are finalized first).
inline constexpr size_t STATEMENT_CACHE_CAPACITY = 64;

class Statement;
class Transaction;

// "{head} VALUES(?1,...,?c),(?c+1,...,?2c)..." with rows rows of columns
// values each. A multi-row insert numbers its rows in order, so the ids it
// gives are those of as many single inserts.
std::string multi_row_insert_sql(std::string_view head, size_t columns, size_t rows);

// Text bound without a copy: SQLite reads the bytes where they are, so they
// must stay alive and unchanged until the statement has run (or is bound
// anew). For rows kept in memory while a loop inserts them; a temporary's
// text must be bound as a plain string, which is copied.
struct TextRef {
    explicit TextRef(std::string_view text) : text(text) {}
    std::string_view text;
};
// A TextRef of the text, NULL when there is none.
inline std::optional<TextRef> text_ref(const std::optional<std::string>& text) {
    return text ? std::optional<TextRef>(TextRef(*text)) : std::nullopt;
}

namespace detail {
struct Connection;

// The value type of a row mapper that returns either T or Result<T>.
template <class T>
struct Unwrap {
    using type = T;
    static constexpr bool is_result = false;
};
template <class T>
struct Unwrap<Result<T>> {
    using type = T;
    static constexpr bool is_result = true;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// 1. Database
// ---------------------------------------------------------------------------

// Where a database stands: equal marks of one connection mean nothing was
// written in between, through it or by another connection's commit. A
// cheap guard before a query that would find out the same at length.
struct ChangeMark {
    uint64_t connection = 0;   // unique to each open connection of the process
    int64_t own_changes = 0;   // rows written through this connection
    int64_t data_version = 0;  // moves on each commit of another connection
    friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
};

class Database {
  public:
    // Opens (or, with SQLITE_OPEN_CREATE, creates) the database at path with
    // the given sqlite3_open_v2 flags, passed through unchanged, and a busy
    // timeout of BOOK_BUSY_TIMEOUT_MS. Fails with
    // SQLite's message, or "database path holds a NUL character" for a path
    // SQLite would silently cut short.
    static Result<Database> open(const std::filesystem::path& path, int flags);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();  // finalizes the cached statements and closes the connection

    // Runs a batch of ';'-separated statements without parameters; each
    // commits on its own unless a transaction is open. Stops at the first
    // failing statement (the earlier ones stand) and returns its message.
    Status exec(std::string_view sql);

    // Compiles exactly one statement. Fails with SQLite's message, or when
    // the text holds no statement or more than one.
    Result<Statement> prepare(std::string_view sql);

    // As prepare, but takes the compiled statement from this connection's
    // cache (keyed by the exact SQL text) and hands it back, reset and with
    // its bindings cleared, when the Statement is dropped. Use it for SQL
    // that runs often. Two live statements of the same text are two
    // separate compiled statements.
    Result<Statement> prepare_cached(std::string_view sql);

    // prepare_cached + bind_all + run: executes one statement and returns
    // the number of rows it changed.
    template <class... Args>
    Result<int64_t> execute(std::string_view sql, const Args&... args);

    // Every row of one query, read as Row: a single column type (int64_t,
    // bool, double, std::string, Blob, or std::optional of one of them) or
    // a std::tuple of such types, one per result column.
    template <class Row, class... Args>
    Result<std::vector<Row>> query_all(std::string_view sql, const Args&... args);

    // The first row of one query as Row (see query_all), or nullopt when it
    // returns none.
    template <class Row, class... Args>
    Result<std::optional<Row>> query_one(std::string_view sql, const Args&... args);

    // Begins a transaction ("BEGIN", or "BEGIN IMMEDIATE" when immediate)
    // and returns its guard. Fails with SQLite's message, for example when a
    // transaction is already open.
    Result<Transaction> begin(bool immediate = false);

    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int64_t changes() const;
    // Rowid of the most recent successful INSERT on this connection.
    int64_t last_insert_rowid() const;
    // True while a transaction is open.
    bool in_transaction() const;
    // The connection's current error message.
    std::string error_message() const;
    // The raw handle, for the rare call this layer does not wrap; only for
    // the thread's use at once (see LentConnection).
    sqlite3* handle() const;
    // The connection's change mark; none when it cannot be read.
    std::optional<ChangeMark> change_mark();

  private:
    friend class LentConnection;
    explicit Database(std::unique_ptr<detail::Connection> conn);
    Result<Statement> prepare_impl(std::string_view sql, bool cached);

    // Behind a pointer so that a Database can move while its statements
    // keep a stable address to return to.
    std::unique_ptr<detail::Connection> conn_;
};

// Work the connection is lent to, run on a thread of its own (writing rows
// while the lending thread goes on computing). Until the work has ended,
// every use of the connection from any other thread — through the
// Database, its statements and transactions, handle() included — first
// waits for it, so the two never use the connection at once and whoever
// uses it next finds it as the work left it. The work itself uses the
// Database as usual. Without a thread to spare the work runs at once,
// before start returns. wait() (and the destructor) wait for the work;
// wait() gives its status once, later calls success.
class LentConnection {
  public:
    static LentConnection start(Database& db, std::function<Status()> work);
    LentConnection();
    LentConnection(LentConnection&&) noexcept;
    LentConnection& operator=(LentConnection&& other) noexcept;
    ~LentConnection();

    Status wait();
    // Whether work was started and is not yet waited for.
    bool pending() const { return lending_ != nullptr; }

  private:
    struct Lending;
    std::unique_ptr<Lending> lending_;
};

// An integer setting of the connection ("PRAGMA name=value") changed for a
// scope and set back to its old value when the scope ends. Nothing changes
// when the setting cannot be read, already has the value, is not wanted
// changed from its present value, or does not take the value (foreign_keys
// inside a transaction, which SQLite leaves as it is): changed() says
// whether it did. Names are the program's own, never outside input.
class ScopedPragma {
  public:
    ScopedPragma(Database& db, std::string_view name, int64_t value,
                 bool (*wanted)(int64_t now) = nullptr);
    ~ScopedPragma();
    ScopedPragma(const ScopedPragma&) = delete;
    ScopedPragma& operator=(const ScopedPragma&) = delete;

    bool changed() const { return previous_.has_value(); }

  private:
    Database& db_;
    std::string name_;
    std::optional<int64_t> previous_;
};

// ---------------------------------------------------------------------------
// 2. Statement
// ---------------------------------------------------------------------------

// The SQLite storage class of a column value.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// One compiled statement. Errors of binding, stepping and column reads are
// sticky: the first one is kept, step() returns false from then on, and
// status() (or the collector in use) reports it. So a loop over step()
// ends with a check of status().
class Statement {
  public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();  // back to the cache (reset, bindings cleared) or finalized

    // --- binding (indexes from 1, as ?1, ?2 ... in the SQL) ---
    //
    // Binds integers (any integral type, bool as 0/1; an unsigned value
    // beyond int64 is an error), floating point, text (std::string,
    // std::string_view, const char*, copied; TextRef, not copied), Blob /
    // std::span of bytes, nullptr or std::nullopt (NULL), and
    // std::optional<T> (NULL when empty). Binding a statement that has started restarts it. A bad
    // index is a sticky error.
    template <class T>
    Statement& bind(int index, const T& value);

    // Binds args to ?1..?n; n must equal parameter_count().
    template <class... Args>
    Statement& bind_all(const Args&... args);

    // Sets every parameter back to NULL.
    Statement& clear_bindings();
    // Number of the highest parameter (?NNN) in the statement.
    int parameter_count() const;

    // --- stepping ---

    // Advances to the next row: true when a row is ready to read; false
    // when the statement is done or failed (see status()). After false the
    // statement is reset with its bindings kept, so it can run again.
    bool step();
    // Runs the statement from its start to its end, ignoring rows.
    Status run();
    // Restarts the statement and forgets a sticky error; bindings stay.
    void reset();
    // Nothing has failed so far.
    bool ok() const { return !error_.has_value(); }
    // The sticky error, if any.
    Status status() const;

    // --- strict column reads of the current row (indexes from 0) ---
    //
    // Each read requires the column's storage class: INTEGER for int64/bool,
    // REAL for double, TEXT for text, BLOB for blob. Anything else — NULL
    // included — is a sticky error and gives a default value. The opt_
    // forms read NULL as nullopt and are otherwise as strict.

    int column_count() const;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const;
    bool column_is_null(int index) const;
    // Why column index of the current row cannot be read as wanted, worded
    // as the strict reads word it ("column 3 (date) holds NULL where TEXT was
    // expected"); none when it can. Sets no error.
    std::optional<std::string> column_mismatch(int index, ColumnType wanted) const;

    int64_t column_int64(int index);
    bool column_bool(int index);
    double column_double(int index);
    std::string column_text(int index);
    Blob column_blob(int index);
    std::optional<int64_t> column_opt_int64(int index);
    std::optional<bool> column_opt_bool(int index);
    std::optional<double> column_opt_double(int index);
    std::optional<std::string> column_opt_text(int index);
    std::optional<Blob> column_opt_blob(int index);

    // column<T>(i) for the types query_all accepts.
    template <class T>
    T column(int index);

    // --- collectors: run from the start with the current bindings ---

    // Every row as Row (a column type or a std::tuple of them).
    template <class Row>
    Result<std::vector<Row>> collect();
    // The first row as Row, or nullopt when there is none.
    template <class Row>
    Result<std::optional<Row>> first_row();
    // Every row through map(Statement&), which returns a value or a
    // Result; the first error (of map or of a column read) ends the reading.
    template <class F>
    auto collect_with(F&& map)
        -> Result<std::vector<typename detail::Unwrap<std::invoke_result_t<F, Statement&>>::type>>;

    // The SQL text the statement was compiled from.
    std::string_view sql() const;
    // The raw statement, for the rare call this layer does not wrap; only
    // for the thread's use at once (see LentConnection).
    sqlite3_stmt* handle() const;

  private:
    friend class Database;
    Statement(detail::Connection* owner, sqlite3_stmt* stmt, bool cached);
    void take_from(Statement& other) noexcept;
    void release() noexcept;

    void set_error(std::string message);
    void record_bind(int index, int rc);
    void prepare_to_bind();
    void restart();
    bool check_column(int index, ColumnType wanted);
    template <class Tuple, size_t... I>
    Tuple read_tuple(std::index_sequence<I...>);
    template <class Row>
    Row read_row();

    void bind_int64(int index, int64_t value);
    void bind_double(int index, double value);
    void bind_text(int index, std::string_view value, bool copy);
    void bind_blob(int index, std::span<const unsigned char> value);
    void bind_null(int index);

    detail::Connection* owner_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool cached_ = false;
    bool has_row_ = false;
    std::optional<std::string> error_;
    std::string cache_key_;  // the SQL text it is cached under
};

// ---------------------------------------------------------------------------
// 3. Transaction
// ---------------------------------------------------------------------------

// An open transaction. Dropping it without a successful commit() rolls it
// back ("ROLLBACK"). Movable; a moved-from guard does nothing.
class Transaction {
  public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    ~Transaction();

    // "COMMIT". On failure the transaction is still open and is rolled back
    // when the guard is dropped. Committing twice is an error.
    Status commit();
    // "ROLLBACK" now; the guard then does nothing more.
    Status rollback();
    bool active() const { return conn_ != nullptr; }

  private:
    friend class Database;
    explicit Transaction(detail::Connection* conn) : conn_(conn) {}
    detail::Connection* conn_ = nullptr;
};

// ---------------------------------------------------------------------------
// Template definitions
// ---------------------------------------------------------------------------

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};

template <class T>
inline constexpr bool is_byte_span =
    std::is_convertible_v<const T&, std::span<const unsigned char>> &&
    !std::is_convertible_v<const T&, std::string_view>;

}  // namespace detail

template <class T>
Statement& Statement::bind(int index, const T& value) {
    prepare_to_bind();
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        bind_null(index);
    } else if constexpr (detail::is_optional<T>::value) {
        if (value) {
            bind(index, *value);
        } else {
            bind_null(index);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_same_v<T, char>) {
        static_assert(sizeof(T) == 0, "a char would bind as its number: bind std::string(1, c)");
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (value > static_cast<T>(std::numeric_limits<int64_t>::max())) {
                set_error("parameter " + std::to_string(index) + " is out of the 64-bit range");
                return *this;
            }
        }
        bind_int64(index, static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, TextRef>) {
        bind_text(index, value.text, false);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        bind_text(index, std::string_view(value), true);
    } else if constexpr (detail::is_byte_span<T>) {
        bind_blob(index, std::span<const unsigned char>(value));
    } else {
        static_assert(sizeof(T) == 0, "no SQL binding for this type");
    }
    return *this;
}

template <class... Args>
Statement& Statement::bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) {
        set_error("the statement takes " + std::to_string(parameter_count()) + " parameters, " +
                  std::to_string(sizeof...(Args)) + " were given");
        return *this;
    }
    int index = 0;
    (bind(++index, args), ...);
    return *this;
}

template <class T>
T Statement::column(int index) {
    if constexpr (std::is_same_v<T, int64_t>) {
        return column_int64(index);
    } else if constexpr (std::is_same_v<T, bool>) {
        return column_bool(index);
    } else if constexpr (std::is_same_v<T, double>) {
        return column_double(index);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return column_text(index);
    } else if constexpr (std::is_same_v<T, Blob>) {
        return column_blob(index);
    } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
        return column_opt_int64(index);
    } else if constexpr (std::is_same_v<T, std::optional<bool>>) {
        return column_opt_bool(index);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        return column_opt_double(index);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return column_opt_text(index);
    } else if constexpr (std::is_same_v<T, std::optional<Blob>>) {
        return column_opt_blob(index);
    } else {
        static_assert(sizeof(T) == 0,
                      "column types: int64_t, bool, double, std::string, Blob or optionals");
    }
}

template <class Tuple, size_t... I>
Tuple Statement::read_tuple(std::index_sequence<I...>) {
    // Braced initialisation evaluates left to right, so columns are read in order.
    return Tuple{column<std::tuple_element_t<I, Tuple>>(static_cast<int>(I))...};
}

template <class Row>
Row Statement::read_row() {
    if constexpr (detail::is_tuple<Row>::value) {
        return read_tuple<Row>(std::make_index_sequence<std::tuple_size_v<Row>>{});
    } else {
        return column<Row>(0);
    }
}

template <class Row>
Result<std::vector<Row>> Statement::collect() {
    restart();
    std::vector<Row> rows;
    while (step()) {
        Row row = read_row<Row>();
        if (!ok()) break;
        rows.push_back(std::move(row));
    }
    if (!ok()) {
        restart();
        return fail(*error_);
    }
    return rows;
}

template <class Row>
Result<std::optional<Row>> Statement::first_row() {
    restart();
    std::optional<Row> row;
    if (step()) row = read_row<Row>();
    restart();
    if (!ok()) return fail(*error_);
    return row;
}

template <class F>
auto Statement::collect_with(F&& map)
    -> Result<std::vector<typename detail::Unwrap<std::invoke_result_t<F, Statement&>>::type>> {
    using Unwrap = detail::Unwrap<std::invoke_result_t<F, Statement&>>;
    restart();
    std::vector<typename Unwrap::type> rows;
    while (step()) {
        if constexpr (Unwrap::is_result) {
            auto value = map(*this);
            if (!ok()) break;
            if (!value) {
                restart();
                return fail(std::move(value).error());
            }
            rows.push_back(std::move(*value));
        } else {
            auto value = map(*this);
            if (!ok()) break;
            rows.push_back(std::move(value));
        }
    }
    if (!ok()) {
        restart();
        return fail(*error_);
    }
    return rows;
}

template <class... Args>
Result<int64_t> Database::execute(std::string_view sql, const Args&... args) {
    auto st = prepare_cached(sql);
    if (!st) return fail(std::move(st).error());
    st->bind_all(args...);
    if (auto done = st->run(); !done) return fail(std::move(done).error());
    return changes();
}

template <class Row, class... Args>
Result<std::vector<Row>> Database::query_all(std::string_view sql, const Args&... args) {
    auto st = prepare_cached(sql);
    if (!st) return fail(std::move(st).error());
    st->bind_all(args...);
    return st->template collect<Row>();
}

template <class Row, class... Args>
Result<std::optional<Row>> Database::query_one(std::string_view sql, const Args&... args) {
    auto st = prepare_cached(sql);
    if (!st) return fail(std::move(st).error());
    st->bind_all(args...);
    return st->template first_row<Row>();
}

}  // namespace qm
