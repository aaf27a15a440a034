/*
 * Wraps a SQLite connection, its statements and its transactions in owning objects that report
 * failures as values. Database holds one heap-allocated Connection, and statements, transactions
 * and lent work keep plain pointers to it, so it must outlive them. A Statement comes from the
 * cache or is compiled, is bound and stepped, and goes back to the cache or is finalized when
 * dropped. Its first error sticks until reset and is read through status(). Work on another thread
 * can borrow the connection; public calls that reach SQLite first go through settle(), which makes
 * other threads wait until it is handed back.
 */
#include "db/database.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qm {

namespace detail {

struct Connection;

namespace {
// The connection the current thread was lent, if any.
thread_local const Connection* borrowed = nullptr;
}  // namespace

// The connection and its statement cache. Lives behind a pointer so that
// cached statements can find their way back after the Database moved.
struct Connection {
    // One idle compiled statement. The node owns the SQL text that by_sql uses as its key.
    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt;
    };

    sqlite3* db = nullptr;
    // Taken from a process-wide counter that gives 1 to the first connection, so change marks of
    // two connections never compare equal by chance.
    uint64_t serial = 0;
    // Most recently returned first.
    std::list<Cached> lru;
    // The keys are views into the sql strings of the lru nodes. List nodes stay where they are, so
    // views and iterators hold until a node is erased; its map entry has to go first.
    std::unordered_map<std::string_view, std::list<Cached>::iterator> by_sql;
    // Statements handed out and not yet dropped; must be zero at close.
    size_t live_statements = 0;
    // Set while work lent the connection runs on its own thread.
    std::atomic<bool> lent{false};
    // Guards the change of lent back to false, so that a thread about to sleep in settle() cannot
    // miss the wake-up.
    std::mutex lend_mutex;
    std::condition_variable handed_back;

    // Returns once the connection is this thread's to use: at once unless
    // it is lent to work on another thread, else when that work has ended.
    void settle() {
        // The thread that runs the lent work has borrowed set to this connection and passes
        // straight through; otherwise it would wait for itself. The acquire load pairs with the
        // release store at hand-back, so the caller sees what the work did.
        if (!lent.load(std::memory_order_acquire) || borrowed == this) return;
        std::unique_lock lock(lend_mutex);
        handed_back.wait(lock, [this] { return !lent.load(std::memory_order_acquire); });
    }

    ~Connection() {
        for (auto& entry : lru) sqlite3_finalize(entry.stmt);
        assert(live_statements == 0 && "a Statement outlived its Database");
        // close_v2 defers the close if a statement is still alive, instead of
        // leaking the connection.
        sqlite3_close_v2(db);
    }

    // Removes the cached statement for sql, if any, handing over its key.
    sqlite3_stmt* take(std::string_view sql, std::string& key) {
        // The statement leaves the cache while it is in use, so two holders never share one
        // sqlite3_stmt. The map entry is erased before the text is moved out, because its key
        // views that text.
        auto found = by_sql.find(sql);
        if (found == by_sql.end()) return nullptr;
        auto it = found->second;
        by_sql.erase(found);
        sqlite3_stmt* stmt = it->stmt;
        key = std::move(it->sql);
        lru.erase(it);
        return stmt;
    }

    // Reset ends the statement's run, which could otherwise keep a read open, and clearing the
    // bindings keeps the next user of the text from inheriting old parameters.
    void give_back(sqlite3_stmt* stmt, std::string key) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // Happens when the same text was prepared twice at once: the first take empties the cache
        // entry, the second caller compiles a new copy, and whichever comes back last is finalized
        // here.
        if (by_sql.contains(key)) {
            // Another copy of the same text is cached already.
            sqlite3_finalize(stmt);
            return;
        }
        // The key is moved into the node first and the map key is made from the node's string, not
        // from the parameter, which dies on return.
        lru.push_front(Cached{std::move(key), stmt});
        by_sql.emplace(lru.front().sql, lru.begin());
        // The least recently returned statement is dropped. Its map entry is erased while the
        // node's text still exists.
        while (lru.size() > STATEMENT_CACHE_CAPACITY) {
            by_sql.erase(lru.back().sql);
            sqlite3_finalize(lru.back().stmt);
            lru.pop_back();
        }
    }
};

}  // namespace detail

namespace {

// Has to be called before another call on the connection replaces its error state. The mask strips
// SQLite's extended result codes to the primary one, so every kind of busy gets the same text. A
// null db is what a failed open leaves when no handle could be allocated.
std::string message_of(sqlite3* db) {
    // Past the busy timeout SQLite says only "database is locked"; the user
    // is told what holds the file and what to do.
    if (db != nullptr && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) {
        return std::string(BOOK_IN_USE_TEXT);
    }
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return text ? text : "out of memory";
}

Status exec_on(sqlite3* db, std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated string, which a view does not promise.
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message =
            error && (rc & 0xff) != SQLITE_BUSY ? std::string(error) : message_of(db);
        // The message was copied above, so SQLite's buffer can go; freeing null does nothing.
        sqlite3_free(error);
        return fail(std::move(message));
    }
    return {};
}

const char* column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer:
            return "INTEGER";
        case ColumnType::Real:
            return "REAL";
        case ColumnType::Text:
            return "TEXT";
        case ColumnType::Blob:
            return "BLOB";
        case ColumnType::Null:
            return "NULL";
    }
    return "?";
}

// SQLite keeps no memory statistics: counting them takes a process-wide
// mutex at every allocation of every connection, and nothing reads them. It
// can be set only before the library starts, which the first open does; if
// something else in the process started it first, the setting stays as it
// was, which changes nothing but speed.
void stop_memory_statistics_once() {
    // A function-local static is initialized once even when several threads open a book together.
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

}  // namespace

// Numbers the parameters row by row from 1, so a caller binds value c of row r (both from 0) at r
// * columns + c + 1. With 2 columns and 2 rows the text ends in " VALUES(?1,?2),(?3,?4)", and the
// first value of the second row is 1 * 2 + 0 + 1 = 3. With 0 rows nothing follows VALUES, which is
// not valid SQL.
std::string multi_row_insert_sql(std::string_view head, size_t columns, size_t rows) {
    std::string sql(head);
    sql += " VALUES";
    for (size_t row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ",(";
        for (size_t column = 0; column < columns; ++column) {
            if (column > 0) sql += ',';
            sql += '?';
            sql += std::to_string(row * columns + column + 1);
        }
        sql += ')';
    }
    return sql;
}

// --- Database ---------------------------------------------------------------

Database::Database(std::unique_ptr<detail::Connection> conn) : conn_(std::move(conn)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
    const std::string& name = path.native();
    // SQLite takes the path as a C string and would stop at the NUL, opening a different file from
    // the one named.
    if (name.find('\0') != std::string::npos) {
        return fail("database path holds a NUL character");
    }
    stop_memory_statistics_once();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle. It carries the error text, so the message
        // is read before the handle is closed.
        std::string message = message_of(db);
        sqlite3_close_v2(db);
        return fail(std::move(message));
    }
    // Another program (or this one's worker) may hold the file for a moment:
    // every connection waits for it rather than failing at once.
    sqlite3_busy_timeout(db, BOOK_BUSY_TIMEOUT_MS);
    static std::atomic<uint64_t> connections{0};
    auto conn = std::make_unique<detail::Connection>();
    conn->db = db;
    conn->serial = ++connections;
    return Database(std::move(conn));
}

Status Database::exec(std::string_view sql) {
    conn_->settle();
    return exec_on(conn_->db, sql);
}

std::optional<ChangeMark> Database::change_mark() {
    auto version = query_one<int64_t>("PRAGMA data_version");
    if (!version || !*version) return std::nullopt;
    return ChangeMark{conn_->serial, sqlite3_total_changes64(conn_->db), **version};
}

Result<Statement> Database::prepare(std::string_view sql) { return prepare_impl(sql, false); }

// A hit is taken out of the cache until the Statement is dropped. On a miss the new statement is
// marked as cached, so it enters the cache only on its release.
Result<Statement> Database::prepare_cached(std::string_view sql) {
    conn_->settle();
    std::string key;
    if (sqlite3_stmt* stmt = conn_->take(sql, key)) {
        Statement st(conn_.get(), stmt, true);
        st.cache_key_ = std::move(key);
        return st;
    }
    return prepare_impl(sql, true);
}

Result<Statement> Database::prepare_impl(std::string_view sql, bool cached) {
    // The length is passed to SQLite as an int, so a longer text would be cut or turn negative in
    // the cast.
    if (sql.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return fail("SQL text too long");
    }
    conn_->settle();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    unsigned prep_flags = cached ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(conn_->db, sql.data(), static_cast<int>(sql.size()), prep_flags,
                                &stmt, &tail);
    if (rc != SQLITE_OK) return fail(message_of(conn_->db));
    // Empty text or text of comments alone compiles without error but yields no statement.
    if (stmt == nullptr) return fail("the SQL text holds no statement");
    Statement result(conn_.get(), stmt, cached);
    if (cached) result.cache_key_ = std::string(sql);
    // SQLite compiles only the first statement and ignores the rest; running
    // half of a text silently would be worse than refusing it.
    size_t used = static_cast<size_t>(tail - sql.data());
    // The remainder is compiled only to see whether it holds anything. After "SELECT 1; -- note"
    // it gives no statement and passes; after "SELECT 1; SELECT 2" it gives a second one. A
    // remainder that does not compile counts as a second statement too.
    if (used < sql.size()) {
        sqlite3_stmt* extra = nullptr;
        rc = sqlite3_prepare_v3(conn_->db, tail, static_cast<int>(sql.size() - used), 0, &extra,
                                nullptr);
        sqlite3_finalize(extra);
        if (rc != SQLITE_OK || extra != nullptr) {
            return fail("the SQL text holds more than one statement");
        }
    }
    return result;
}

// IMMEDIATE takes the write lock at the start, so a busy book shows up here rather than at the
// first write. SQLite does not nest BEGIN, so the call fails inside an open transaction.
Result<Transaction> Database::begin(bool immediate) {
    if (auto started = exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !started) {
        return fail(std::move(started).error());
    }
    return Transaction(conn_.get());
}

int64_t Database::changes() const {
    conn_->settle();
    return sqlite3_changes64(conn_->db);
}
int64_t Database::last_insert_rowid() const {
    conn_->settle();
    return sqlite3_last_insert_rowid(conn_->db);
}
bool Database::in_transaction() const {
    // SQLite leaves autocommit mode for as long as a transaction is open, so 0 here means inside
    // one.
    conn_->settle();
    return sqlite3_get_autocommit(conn_->db) == 0;
}
std::string Database::error_message() const {
    conn_->settle();
    return message_of(conn_->db);
}
sqlite3* Database::handle() const {
    conn_->settle();
    return conn_->db;
}

// --- ScopedPragma -----------------------------------------------------------

ScopedPragma::ScopedPragma(Database& db, std::string_view name, int64_t value,
                           bool (*wanted)(int64_t now))
    : db_(db), name_(name) {
    // Reads the setting, writes it and reads it back. previous_ is filled only when the new value
    // took hold, so the destructor does nothing if the setting could not be read, already had the
    // value, was turned down by wanted, or was not accepted.
    const std::string read = "PRAGMA " + name_;
    auto now = db.query_one<int64_t>(read);
    if (!now || !*now || **now == value || (wanted && !wanted(**now))) return;
    if (!db.exec(read + "=" + std::to_string(value))) return;
    // A setting SQLite did not take is left as it is, and not set back.
    auto taken = db.query_one<int64_t>(read);
    if (taken && *taken && **taken == value) previous_ = **now;
}

ScopedPragma::~ScopedPragma() {
    // A failure to restore is dropped, since a destructor has no way to report it.
    if (previous_) (void)db_.exec("PRAGMA " + name_ + "=" + std::to_string(*previous_));
}

// --- Statement --------------------------------------------------------------

Statement::Statement(detail::Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {
    // Counts sqlite3_stmt objects in use, not Statement objects: a move leaves it alone and
    // release() takes it down.
    ++owner_->live_statements;
}

Statement::Statement(Statement&& other) noexcept { take_from(other); }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        take_from(other);
    }
    return *this;
}

Statement::~Statement() { release(); }

// Leaves the source with a null stmt_, so its release() does nothing and the statement is returned
// once. The target must hold no statement of its own; the assignment operator releases it first.
void Statement::take_from(Statement& other) noexcept {
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    has_row_ = std::exchange(other.has_row_, false);
    error_ = std::move(other.error_);
    other.error_.reset();
    cache_key_ = std::move(other.cache_key_);
}

void Statement::release() noexcept {
    if (stmt_ == nullptr) return;
    owner_->settle();
    // Counted down before the statement is handed over, because owner_ and the cache key are given
    // up below.
    --owner_->live_statements;
    if (cached_) {
        owner_->give_back(stmt_, std::move(cache_key_));
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    owner_ = nullptr;
}

void Statement::set_error(std::string message) {
    // Later failures often follow from the first, so the first message is the one kept.
    if (!error_) error_ = std::move(message);
}

// Bind calls return nothing; a failure is held in error_, makes step() return false without
// running, and comes out of status() or run().
void Statement::record_bind(int index, int rc) {
    if (rc == SQLITE_OK) return;
    if (rc == SQLITE_RANGE) {
        set_error("parameter " + std::to_string(index) + " is out of range (the statement takes " +
                  std::to_string(parameter_count()) + ")");
    } else {
        set_error(message_of(owner_->db));
    }
}

// Restarting keeps the values bound so far, so a loop may rebind only the parameters that change.
void Statement::prepare_to_bind() {
    owner_->settle();
    // SQLite refuses bindings on a statement that has started.
    if (sqlite3_stmt_busy(stmt_)) restart();
}

// Keeps both the bindings and a stored error; reset() is the one that also forgets the error.
void Statement::restart() {
    owner_->settle();
    // The result is ignored because sqlite3_reset repeats the failure of the last step, which
    // step() has already recorded.
    sqlite3_reset(stmt_);
    has_row_ = false;
}

void Statement::bind_int64(int index, int64_t value) {
    owner_->settle();
    record_bind(index, sqlite3_bind_int64(stmt_, index, value));
}
void Statement::bind_double(int index, double value) {
    owner_->settle();
    record_bind(index, sqlite3_bind_double(stmt_, index, value));
}
// Without copy SQLite keeps only the pointer, so the caller's bytes must stay alive and unchanged
// until the parameter is bound again or the statement is done with.
void Statement::bind_text(int index, std::string_view value, bool copy) {
    owner_->settle();
    record_bind(index, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                           copy ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8));
}
void Statement::bind_blob(int index, std::span<const unsigned char> value) {
    owner_->settle();
    // A null data pointer would bind NULL; an empty blob is still a blob.
    static const unsigned char empty = 0;
    const void* data = value.empty() ? &empty : value.data();
    record_bind(index, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}
void Statement::bind_null(int index) {
    owner_->settle();
    record_bind(index, sqlite3_bind_null(stmt_, index));
}

// Every parameter becomes NULL.
Statement& Statement::clear_bindings() {
    prepare_to_bind();
    sqlite3_clear_bindings(stmt_);
    return *this;
}

int Statement::parameter_count() const {
    owner_->settle();
    return sqlite3_bind_parameter_count(stmt_);
}

// False means either the end of the rows or a failure; status() tells which. has_row_ is cleared
// first so that column reads after the last row fail instead of reading stale values.
bool Statement::step() {
    has_row_ = false;
    if (error_) return false;
    owner_->settle();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        has_row_ = true;
        return true;
    }
    // The message is taken before the reset. The reset follows both the end and a failure, so the
    // statement holds no lock and is ready to run again.
    if (rc != SQLITE_DONE) set_error(message_of(owner_->db));
    sqlite3_reset(stmt_);
    return false;
}

// Runs to the end and throws away any rows. If a bind failed earlier, the first step() refuses and
// that bind error is returned, with nothing executed.
Status Statement::run() {
    owner_->settle();
    // A statement that has not started needs no reset; skipping it saves a
    // rewind per row in insert loops.
    if (sqlite3_stmt_busy(stmt_)) {
        restart();
    } else {
        has_row_ = false;
    }
    while (step()) {
    }
    return status();
}

void Statement::reset() {
    restart();
    error_.reset();
}

Status Statement::status() const {
    if (error_) return fail(*error_);
    return {};
}

int Statement::column_count() const {
    owner_->settle();
    return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int index) const {
    owner_->settle();
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

ColumnType Statement::column_type(int index) const {
    owner_->settle();
    // Must be asked before the value is read: once SQLite has converted a column, its reported
    // type is no longer defined.
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Real;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

bool Statement::column_is_null(int index) const { return column_type(index) == ColumnType::Null; }

// Any failed check sets the sticky error, which also ends the stepping. The row is tested first
// because SQLite reports NULL for a column when there is no current row, and the message would
// then mislead.
bool Statement::check_column(int index, ColumnType wanted) {
    if (error_) return false;
    if (!has_row_) {
        set_error("no row to read column " + std::to_string(index) + " from");
        return false;
    }
    if (auto mismatch = column_mismatch(index, wanted)) {
        set_error(std::move(*mismatch));
        return false;
    }
    return true;
}

// Only words the problem and leaves error_ alone, which lets ColumnReader keep the text to itself.
// Indexes start at 0, so index 3 on a statement of three columns gives "column 3 is out of range
// (the statement has 3)".
std::optional<std::string> Statement::column_mismatch(int index, ColumnType wanted) const {
    if (index < 0 || index >= column_count()) {
        return "column " + std::to_string(index) + " is out of range (the statement has " +
               std::to_string(column_count()) + ")";
    }
    ColumnType actual = column_type(index);
    if (actual == wanted) return std::nullopt;
    return "column " + std::to_string(index) + " (" + column_name(index) + ") holds " +
           column_type_name(actual) + " where " + column_type_name(wanted) + " was expected";
}

// A failed read also gives 0, so only status() tells it from a stored 0.
int64_t Statement::column_int64(int index) {
    return check_column(index, ColumnType::Integer) ? sqlite3_column_int64(stmt_, index) : 0;
}

bool Statement::column_bool(int index) { return column_int64(index) != 0; }

double Statement::column_double(int index) {
    // Strict as well: a value stored as INTEGER is refused here, although SQLite could convert it.
    return check_column(index, ColumnType::Real) ? sqlite3_column_double(stmt_, index) : 0.0;
}

std::string Statement::column_text(int index) {
    if (!check_column(index, ColumnType::Text)) return {};
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    // Asked for after the text, so that it counts the bytes of the form just returned. Building
    // the string from the size keeps any NUL inside the value.
    int size = sqlite3_column_bytes(stmt_, index);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                : std::string();
}

Blob Statement::column_blob(int index) {
    if (!check_column(index, ColumnType::Blob)) return {};
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    // SQLite returns a null pointer for a blob of length zero.
    return data ? Blob(data, data + size) : Blob();
}

namespace {
// Looks for NULL first, because the strict read would make it an error. A bad index skips that
// test and reaches the read, which records the range error. None therefore stands for NULL or for
// a failed read, and ok() tells them apart.
template <class T, class Read>
std::optional<T> read_optional(Statement& st, int index, Read read) {
    if (st.ok() && index >= 0 && index < st.column_count() && st.column_is_null(index)) {
        return std::nullopt;
    }
    T value = read(index);
    if (!st.ok()) return std::nullopt;
    return value;
}
}  // namespace

std::optional<int64_t> Statement::column_opt_int64(int index) {
    return read_optional<int64_t>(*this, index, [this](int i) { return column_int64(i); });
}
std::optional<bool> Statement::column_opt_bool(int index) {
    return read_optional<bool>(*this, index, [this](int i) { return column_bool(i); });
}
std::optional<double> Statement::column_opt_double(int index) {
    return read_optional<double>(*this, index, [this](int i) { return column_double(i); });
}
std::optional<std::string> Statement::column_opt_text(int index) {
    return read_optional<std::string>(*this, index, [this](int i) { return column_text(i); });
}
std::optional<Blob> Statement::column_opt_blob(int index) {
    return read_optional<Blob>(*this, index, [this](int i) { return column_blob(i); });
}

sqlite3_stmt* Statement::handle() const {
    // A moved-from or released Statement has no owner; it gives null here.
    if (owner_ != nullptr) owner_->settle();
    return stmt_;
}

std::string_view Statement::sql() const {
    owner_->settle();
    const char* text = sqlite3_sql(stmt_);
    return text ? text : "";
}

// --- Transaction ------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        // A transaction still open on the left side is rolled back, as if it had been destroyed,
        // before the other is taken over.
        if (conn_) (void)rollback();
        conn_ = std::exchange(other.conn_, nullptr);
    }
    return *this;
}

Transaction::~Transaction() {
    if (conn_) (void)rollback();
}

// conn_ is cleared only on success. After a failed COMMIT, such as on a busy book, the caller may
// try again, and otherwise the destructor rolls back.
Status Transaction::commit() {
    if (!conn_) return fail("the transaction is no longer open");
    conn_->settle();
    if (auto done = exec_on(conn_->db, "COMMIT"); !done) return done;
    conn_ = nullptr;
    return {};
}

Status Transaction::rollback() {
    if (!conn_) return fail("the transaction is no longer open");
    // Cleared before the attempt, so whatever the outcome the destructor will not try a second
    // time.
    detail::Connection* conn = std::exchange(conn_, nullptr);
    conn->settle();
    // Some errors make SQLite roll back by itself; rolling back again would
    // only report that no transaction is open.
    if (sqlite3_get_autocommit(conn->db) != 0) return {};
    return exec_on(conn->db, "ROLLBACK");
}

// --- LentConnection ---------------------------------------------------------

struct LentConnection::Lending {
    // Lives on the heap because the thread keeps a pointer to it while the LentConnection itself
    // may be moved.
    detail::Connection* conn = nullptr;
    std::function<Status()> work;
    std::thread thread;
    Status status;
};

LentConnection LentConnection::start(Database& db, std::function<Status()> work) {
    detail::Connection* conn = db.conn_.get();
    // Waits for an earlier lending of the same connection to end.
    conn->settle();
    LentConnection lent;
    lent.lending_ = std::make_unique<Lending>();
    Lending* lending = lent.lending_.get();
    lending->conn = conn;
    lending->work = std::move(work);
    // Set before the thread exists, so the caller's next use of the connection waits even if the
    // work has not begun yet.
    conn->lent.store(true, std::memory_order_release);
    try {
        lending->thread = std::thread([lending] {
            detail::borrowed = lending->conn;
            lending->status = lending->work();
            // Destroys what the work captured while this thread still counts as the borrower. A
            // captured Statement would otherwise wait in release() for a hand-back that comes only
            // later.
            lending->work = nullptr;
            detail::borrowed = nullptr;
            {
                // Without the mutex a waiter could find lent still true, miss the notification and
                // then sleep for good.
                const std::lock_guard lock(lending->conn->lend_mutex);
                lending->conn->lent.store(false, std::memory_order_release);
            }
            lending->conn->handed_back.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the work runs here, before start returns.
        conn->lent.store(false, std::memory_order_release);
        lending->status = lending->work();
        lending->work = nullptr;
    }
    return lent;
}

LentConnection::LentConnection() = default;
LentConnection::LentConnection(LentConnection&&) noexcept = default;
LentConnection& LentConnection::operator=(LentConnection&& other) noexcept {
    if (this != &other) {
        (void)wait();
        // The work of the lending being replaced has ended by now; its status is dropped.
        lending_ = std::move(other.lending_);
    }
    return *this;
}
LentConnection::~LentConnection() { (void)wait(); }

// Joining first makes the status complete and visible to this thread. The status is handed out
// once: a later call, or one on an empty object, reports success. The destructor drops it, so a
// caller who needs the outcome has to call this.
Status LentConnection::wait() {
    if (!lending_) return {};
    if (lending_->thread.joinable()) lending_->thread.join();
    Status status = std::move(lending_->status);
    lending_.reset();
    return status;
}

}  // namespace qm
