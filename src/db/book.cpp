#include "db/book.h"

#include <fmt/core.h>

#include <array>
#include <system_error>

#include "db/account_year_totals.h"
#include "db/charge_rates.h"
#include "db/schema.h"
#include "platform/file_access.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<SeedGroup, 17> SEED_GROUPS{{
    {"Capital Account", "L", 10},
    {"Loans (Liability)", "L", 20},
    {"Current Liabilities", "L", 30},
    {"Duties & Taxes", "L", 40},
    {"Investments", "A", 10},
    {"Stock-in-Trade", "A", 20},
    {"Broker Accounts", "A", 30},
    {"Bank Accounts", "A", 40},
    {"Cash-in-Hand", "A", 50},
    {"Current Assets", "A", 60},
    {"Loans & Advances (Asset)", "A", 70},
    {"Suspense", "A", 90},
    {"Capital Gains", "I", 10},
    {"Business Income", "I", 20},
    {"Other Income", "I", 30},
    {"Trading Expenses", "E", 10},
    {"Indirect Expenses", "E", 20},
}};

constexpr SeedAccount COMMON_ACCOUNTS[] = {
    {"CAPITAL", "Capital Account", "Capital Account"},
    {"DRAWINGS", "Drawings", "Capital Account"},
    {"BANK", "Bank Account", "Bank Accounts"},
    {"CASH", "Cash", "Cash-in-Hand"},
    {"SPEC", "Intraday Equity P&L (Speculative)", "Business Income"},
    {"FNO_PNL", "F&O P&L (Non-speculative)", "Business Income"},
    {"COMM_PNL", "Commodity Derivatives P&L", "Business Income"},
    {"FNO_POS", "F&O Open Positions", "Current Assets"},
    {"FNO_MTM", "Futures MTM (Open Positions)", "Current Assets"},
    {"SUSPENSE", "Suspense - Unmatched Broker Entries", "Suspense"},
    {"CHG_DIFF", "Ledger - Trade Book Difference", "Trading Expenses"},
    {"ROUND", "Rounding Off", "Indirect Expenses"},
    {"EXP_BROKERAGE", "Brokerage & Other Trading Expenses", "Trading Expenses"},
    {"EXP_STT", "Securities Transaction Tax", "Trading Expenses"},
    {"EXP_CTT", "Commodity Transaction Tax", "Trading Expenses"},
    {"EXP_OTHER", "Other Broker Charges", "Trading Expenses"},
    {"EXP_DP", "DP Charges", "Trading Expenses"},
    {"EXP_AMC", "Demat AMC Charges", "Indirect Expenses"},
    {"EXP_PG", "Payment Gateway Charges", "Indirect Expenses"},
    {"EXP_CALLTRADE", "Call & Trade / Auto Square-off Charges", "Trading Expenses"},
    {"EXP_INTEREST", "Interest on Delayed Payment", "Indirect Expenses"},
    {"INC_DIVIDEND", "Dividend Income", "Other Income"},
    {"INC_OTHER", "Other Broker Credits", "Other Income"},
    {"INV_MF", "Investments - Mutual Funds", "Investments"},
    {"MF_GAIN_ST", "Short Term Capital Gain - Mutual Funds", "Capital Gains"},
    {"MF_GAIN_LT", "Long Term Capital Gain - Mutual Funds", "Capital Gains"},
    {"APP_MONEY", "Application Money - Pending Allotment", "Current Assets"},
};

constexpr SeedAccount TRADER_ACCOUNTS[] = {
    {"INV_EQ", "Stock-in-Trade - Equity Shares", "Stock-in-Trade"},
    {"GAIN_ST", "Profit on Sale of Shares (Delivery)", "Business Income"},
    {"INV_GSEC", "Stock-in-Trade - Government Securities", "Stock-in-Trade"},
    {"GSEC_GAIN_ST", "Profit on Government Securities", "Business Income"},
    {"INC_GSEC_DISCOUNT", "Discount on Government Securities", "Business Income"},
};

constexpr SeedAccount INVESTOR_ACCOUNTS[] = {
    {"INV_EQ", "Investments - Equity Shares", "Investments"},
    {"GAIN_ST", "Short Term Capital Gain - Equity", "Capital Gains"},
    {"GAIN_LT", "Long Term Capital Gain - Equity", "Capital Gains"},
    {"INV_GSEC", "Investments - Government Securities", "Investments"},
    {"GSEC_GAIN_ST", "Short Term Capital Gain - Govt Securities", "Capital Gains"},
    {"GSEC_GAIN_LT", "Long Term Capital Gain - Govt Securities", "Capital Gains"},
    {"INC_GSEC_DISCOUNT", "Interest on Govt Securities (Discount)", "Other Income"},
};

struct MigratedColumn {
    std::string_view table;
    std::string_view column;
    std::string_view type;
};

constexpr MigratedColumn MIGRATED_COLUMNS[] = {
    {"opening_lots", "client_code", "TEXT NOT NULL DEFAULT ''"},
    {"lots", "broker", "TEXT NOT NULL DEFAULT ''"},
    {"tb_notes", "taken", "INTEGER NOT NULL DEFAULT 0"},
    {"lots", "held_from", "TEXT"},
    {"download_checks", "covered_to", "TEXT"},
    {"corporate_actions", "into_symbol", "TEXT NOT NULL DEFAULT ''"},
    {"year_end_positions", "kind", "TEXT NOT NULL DEFAULT 'YE'"},
    {"lots", "sold_out_on", "TEXT"},
};

// Download-index rows from before covered_to existed: a year checked after
// its end is covered to 31 March, otherwise to the day before the check.
constexpr std::string_view BACKFILL_COVERED_TO =
    "UPDATE download_checks SET covered_to = CASE\n"
    "               WHEN checked_on > (fy + 1) || '-03-31' THEN (fy + 1) || '-03-31'\n"
    "               ELSE date(checked_on, '-1 day') END\n"
    "             WHERE covered_to IS NULL";

// Older releases could store the same opening holding twice; keep the first
// of each, prefer the copy that names its client code, then lock it.
constexpr std::string_view DEDUPE_OPENING_LOTS =
    "DELETE FROM opening_lots WHERE id NOT IN (SELECT MIN(id) FROM opening_lots\n"
    "               GROUP BY isin, qty, acq_date, cost, client_code);"
    "DELETE FROM opening_lots WHERE client_code='' AND EXISTS (SELECT 1 FROM opening_lots o2\n"
    "               WHERE o2.isin=opening_lots.isin AND o2.qty=opening_lots.qty AND "
    "o2.acq_date=opening_lots.acq_date\n"
    "                 AND o2.cost=opening_lots.cost AND o2.client_code<>'');"
    "CREATE UNIQUE INDEX IF NOT EXISTS opening_lots_dedupe\n"
    "               ON opening_lots(isin, qty, acq_date, cost, client_code);";

// Indexes added after the first release. The holdings on a date sum each
// lot's sales, every rebuild reads each contract note's trades and charges
// by note, and looks up each derivative contract's latest expiry in the
// trades and the trade book by symbol; without these indexes each of those
// reads scans the whole table once per lot, note or contract. The indexes
// of voucher lines by account alone and by voucher alone gave way to
// vl_account_amount and vl_voucher_amount, which also hold what the
// statements sum; those of trades and trade-book rows by symbol alone to
// ones that hold the expiry after the symbol, so that a contract's latest
// expiry is the last entry of its symbol. The holdings on a date read only
// the lots not sold out by then through lots_sold_out.
constexpr std::string_view ADDED_INDEXES =
    "DROP INDEX IF EXISTS vl_account;"
    "DROP INDEX IF EXISTS vl_voucher;"
    "CREATE INDEX IF NOT EXISTS ls_lot ON lot_sales(lot_id);"
    "CREATE INDEX IF NOT EXISTS trades_cn ON trades(cn_id);"
    "CREATE INDEX IF NOT EXISTS cn_charges_cn ON cn_charges(cn_id);"
    "DROP INDEX IF EXISTS trades_symbol;"
    "DROP INDEX IF EXISTS tradebook_symbol;"
    "CREATE INDEX IF NOT EXISTS trades_symbol_expiry ON trades(symbol, expiry);"
    "CREATE INDEX IF NOT EXISTS tradebook_symbol_expiry ON tradebook(symbol, expiry);"
    "CREATE INDEX IF NOT EXISTS lots_sold_out ON lots(sold_out_on);";

// The rows BACKFILL_COVERED_TO and DEDUPE_OPENING_LOTS would change: none
// in a book already migrated, whose open then writes nothing (once the
// unique index stands, the first DELETE finds nothing).
constexpr std::string_view NEEDS_COVERED_TO_BACKFILL =
    "SELECT EXISTS(SELECT 1 FROM download_checks WHERE covered_to IS NULL)";
constexpr std::string_view NEEDS_OPENING_LOTS_DEDUPE =
    "SELECT NOT EXISTS(SELECT 1 FROM sqlite_master WHERE type='index' AND "
    "name='opening_lots_dedupe')\n"
    "    OR EXISTS(SELECT 1 FROM opening_lots WHERE client_code='' AND EXISTS (SELECT 1 FROM "
    "opening_lots o2\n"
    "               WHERE o2.isin=opening_lots.isin AND o2.qty=opening_lots.qty AND "
    "o2.acq_date=opening_lots.acq_date\n"
    "                 AND o2.cost=opening_lots.cost AND o2.client_code<>''))";

// Seeded accounts whose names changed between releases: the rows to rename
// and the new values.
struct RenamedAccount {
    std::string_view where;
    std::string_view set;
};

constexpr RenamedAccount RENAMED_ACCOUNTS[] = {
    {"code='CHG_DIFF' AND name='Suspense - Charge Differences (trade book)'",
     "name='Ledger - Trade Book Difference',\n"
     "               group_id=(SELECT id FROM groups WHERE name='Trading Expenses')"},
    {"code='EXP_BROKERAGE' AND name='Brokerage'", "name='Brokerage & Other Trading Expenses'"},
    {"code='FNO_MTM' AND name='Futures MTM Settled (Open Positions)'",
     "name='Futures MTM (Open Positions)'"},
};

constexpr std::string_view INSERT_MISSING_SEED_ACCOUNT =
    "INSERT OR IGNORE INTO accounts(name,group_id,code) SELECT ?1, id, ?2 FROM groups WHERE "
    "name=?3\n"
    "                   AND NOT EXISTS (SELECT 1 FROM accounts WHERE code=?2)";

constexpr std::string_view INSERT_SEED_ACCOUNT =
    "INSERT INTO accounts(name,group_id,code) SELECT ?1, id, ?2 FROM groups WHERE name=?3";

bool is_plain_sql_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string not_a_book(std::string_view key) {
    return fmt::format("not an account file (missing {})", key);
}

Status insert_seed_accounts(Database& db, bool trader, std::string_view sql) {
    for (const SeedAccount& account : seed_account_list(trader)) {
        if (auto done = db.execute(sql, account.name, account.code, account.group); !done) {
            return fail(std::move(done).error());
        }
    }
    return {};
}

// Runs sql when the probe (one row, one integer) gives non-zero: a
// migration that would change nothing takes no write lock and writes no
// byte.
Status exec_when(Database& db, std::string_view probe, std::string_view sql) {
    auto needed = db.query_one<int64_t>(probe);
    if (!needed) return fail(std::move(needed).error());
    if (needed->value_or(0) == 0) return {};
    return db.exec(sql);
}

// The seeded accounts the book lacks, by code.
Status insert_missing_seed_accounts(Database& db, bool trader) {
    for (const SeedAccount& account : seed_account_list(trader)) {
        auto present = db.query_one<int64_t>("SELECT EXISTS(SELECT 1 FROM accounts WHERE code=?1)",
                                             account.code);
        if (!present) return fail(std::move(present).error());
        if (present->value_or(0) != 0) continue;
        auto done =
            db.execute(INSERT_MISSING_SEED_ACCOUNT, account.name, account.code, account.group);
        if (!done) return fail(std::move(done).error());
    }
    return {};
}

// Steps 3 to 8 of creating a book, on a connection of their own that is
// closed on return.
Status write_new_book(const fs::path& path, const NewAccountRequest& request) {
    auto db = Database::open(path, OPEN_BOOK_FLAGS);
    if (!db) return fail(std::move(db).error());
    if (auto done = db->exec(BOOK_SCHEMA); !done) return done;
    auto tx = db->begin();
    if (!tx) return fail(std::move(tx).error());
    constexpr std::string_view insert_meta = "INSERT INTO meta(key,value) VALUES(?1,?2)";
    const std::pair<std::string_view, std::string> meta[] = {
        {"name", request.name},
        {"pan", request.pan},
        {"mode", request.trader ? "TRADER" : "INVESTOR"},
        {"books_from", iso_date(request.books_from)},
    };
    for (const auto& [key, value] : meta) {
        if (auto done = db->execute(insert_meta, key, value); !done) {
            return fail(std::move(done).error());
        }
    }
    for (const SeedGroup& group : seed_group_list()) {
        auto done = db->execute("INSERT INTO groups(name,nature,sort) VALUES(?1,?2,?3)", group.name,
                                group.nature, group.sort);
        if (!done) return fail(std::move(done).error());
    }
    if (auto done = insert_seed_accounts(*db, request.trader, INSERT_SEED_ACCOUNT); !done) {
        return done;
    }
    return commit_book_transaction(std::move(*tx));
}

// The file and the SQLite companions a failed create may have left.
struct CreatedFiles {
    std::vector<fs::path> absent_before;

    explicit CreatedFiles(const fs::path& path) {
        for (const char* ending : {"", "-journal", "-wal", "-shm"}) {
            fs::path file = path;
            file += ending;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(file, ec))) absent_before.push_back(file);
        }
    }

    void remove() const {
        for (const fs::path& file : absent_before) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
};

}  // namespace

std::span<const SeedGroup> seed_group_list() { return SEED_GROUPS; }

std::vector<SeedAccount> seed_account_list(bool trader) {
    std::vector<SeedAccount> rows(std::begin(COMMON_ACCOUNTS), std::end(COMMON_ACCOUNTS));
    if (trader) {
        rows.insert(rows.end(), std::begin(TRADER_ACCOUNTS), std::end(TRADER_ACCOUNTS));
    } else {
        rows.insert(rows.end(), std::begin(INVESTOR_ACCOUNTS), std::end(INVESTOR_ACCOUNTS));
    }
    return rows;
}

Result<std::string> read_meta_value(Database& db, std::string_view key) {
    auto value = db.query_one<std::string>("SELECT value FROM meta WHERE key=?1", key);
    if (!value || !*value) return fail(not_a_book(key));
    return std::move(**value);
}

Status add_column_if_missing(Database& db, std::string_view table, std::string_view column,
                             std::string_view type) {
    // Names cannot be bound as parameters, so they go into the text; only
    // plain names may.
    if (!is_plain_sql_name(table) || !is_plain_sql_name(column)) {
        return fail(fmt::format("not a plain SQL name: {}.{}", table, column));
    }
    auto present = db.query_one<int64_t>(
        fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name=?1", table), column);
    if (!present) return fail(std::move(present).error());
    if (*present) return {};
    return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, type));
}

Status add_missing_columns(Database& db) {
    for (const MigratedColumn& c : MIGRATED_COLUMNS) {
        if (auto done = add_column_if_missing(db, c.table, c.column, c.type); !done) return done;
    }
    return {};
}

Result<Book> open_book(const fs::path& path) {
    // Opening the wrong file must not change it: a missing path is not
    // created, and a database without a mode row gets no schema.
    const bool nameable = path.native().find('\0') == std::string::npos;
    std::error_code ec;
    if (nameable && !fs::exists(path, ec)) return fail(not_a_book("mode"));
    // Every later write would fail; the user is told at once what to do.
    if (nameable && file_is_read_only(path)) return fail(std::string(BOOK_READ_ONLY_TEXT));
    auto opened = Database::open(path, OPEN_BOOK_FLAGS & ~SQLITE_OPEN_CREATE);
    if (!opened) return fail(std::move(opened).error());
    Database& db = *opened;
    // A file that is not a database at all fails here with SQLite's message.
    if (auto readable = db.exec("SELECT count(*) FROM sqlite_master"); !readable) {
        return fail(std::move(readable).error());
    }
    if (auto mode = read_meta_value(db, "mode"); !mode) return fail(std::move(mode).error());

    if (auto done = db.exec(BOOK_SCHEMA); !done) return fail(std::move(done).error());
    if (auto done = add_missing_columns(db); !done) return fail(std::move(done).error());
    if (auto done = exec_when(db, NEEDS_COVERED_TO_BACKFILL, BACKFILL_COVERED_TO); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = exec_when(db, NEEDS_OPENING_LOTS_DEDUPE, DEDUPE_OPENING_LOTS); !done) {
        return fail(std::move(done).error());
    }
    if (auto done = db.exec(ADDED_INDEXES); !done) return fail(std::move(done).error());
    if (auto done = install_account_year_totals(db); !done) return fail(std::move(done).error());

    auto mode = read_meta_value(db, "mode");
    if (!mode) return fail(std::move(mode).error());
    const bool trader = *mode == "TRADER";

    for (const RenamedAccount& rename : RENAMED_ACCOUNTS) {
        auto done = exec_when(
            db, fmt::format("SELECT EXISTS(SELECT 1 FROM accounts WHERE {})", rename.where),
            fmt::format("UPDATE accounts SET {} WHERE {}", rename.set, rename.where));
        if (!done) return fail(std::move(done).error());
    }
    if (auto done = insert_missing_seed_accounts(db, trader); !done) {
        return fail(std::move(done).error());
    }

    auto name = read_meta_value(db, "name");
    if (!name) return fail(std::move(name).error());
    auto pan = read_meta_value(db, "pan");
    if (!pan) return fail(std::move(pan).error());
    auto books_from_text = read_meta_value(db, "books_from");
    if (!books_from_text) return fail(std::move(books_from_text).error());
    auto books_from = parse_date(*books_from_text, "%Y-%m-%d");
    if (!books_from) return fail(std::move(books_from).error());

    Book book{std::move(db), path, std::move(*name), std::move(*pan), *books_from, trader, {}};
    if (auto seeded = seed_charge_rates(book); !seeded) return fail(std::move(seeded).error());
    return book;
}

Result<Book> create_book(const NewAccountRequest& request) {
    fs::path path = book_path_for_name(request.name);
    std::error_code ec;
    if (fs::exists(path, ec)) {
        return fail(fmt::format("an account with this name already exists: {}", path.string()));
    }
    // A half-made file would block every later attempt with the message
    // above, so whatever a failed create wrote goes again.
    CreatedFiles created(path);
    if (auto written = write_new_book(path, request); !written) {
        created.remove();
        return fail(std::move(written).error());
    }
    auto book = open_book(path);
    if (!book) created.remove();
    return book;
}

Status commit_book_transaction(Transaction tx) { return tx.commit(); }

}  // namespace qm
