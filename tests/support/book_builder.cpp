/*
 * Builds book databases for tests, through create_book and open_book or by plain SQL. Failed
 * results become std::runtime_error, so callers receive a plain Book or Database with nothing left
 * to check. write_older_book works below that level: it applies the current schema through
 * open_raw and run_sql, takes later columns out, then fills meta, groups and accounts in turn.
 */
#include "support/book_builder.h"

#include <stdexcept>

#include "db/schema.h"

namespace qm::test {

NewAccountRequest book_request(std::string name, bool trader, std::string pan, Date books_from) {
    return NewAccountRequest{std::move(name), std::move(pan), books_from, trader};
}

Book make_book(const NewAccountRequest& request) {
    auto book = create_book(request);
    if (!book) throw std::runtime_error("create_book failed: " + book.error());
    return std::move(*book);
}

Book reopen(const std::filesystem::path& path) {
    auto book = open_book(path);
    if (!book) throw std::runtime_error("open_book failed: " + book.error());
    return std::move(*book);
}

Database open_raw(const std::filesystem::path& path) {
    auto db = Database::open(path, OPEN_BOOK_FLAGS);
    if (!db) throw std::runtime_error("open failed: " + db.error());
    return std::move(*db);
}

void run_sql(Database& db, std::string_view sql) {
    if (auto done = db.exec(sql); !done) {
        // The SQL text follows the database's message, so a failed batch shows what was being run.
        throw std::runtime_error("SQL failed: " + done.error() + "\n" + std::string(sql));
    }
}

void write_older_book(const std::filesystem::path& path, const OlderBook& older) {
    std::filesystem::create_directories(path.parent_path());
    Database db = open_raw(path);
    run_sql(db, BOOK_SCHEMA);
    // The batch holds some of the later columns; take them out again.
    run_sql(db,
            "ALTER TABLE opening_lots DROP COLUMN client_code;"
            "ALTER TABLE lots DROP COLUMN broker;"
            "ALTER TABLE tb_notes DROP COLUMN taken;"
            "ALTER TABLE corporate_actions DROP COLUMN into_symbol;"
            "ALTER TABLE year_end_positions DROP COLUMN kind;");
    auto meta = [&](const char* key, const std::string& value) {
        if (!db.execute("INSERT INTO meta(key,value) VALUES(?1,?2)", key, value)) {
            throw std::runtime_error("meta insert failed");
        }
    };
    meta("name", older.name);
    meta("pan", older.pan);
    meta("mode", older.mode);
    meta("books_from", older.books_from);
    // Groups go in before accounts, since each account gets its group_id by looking up the group's
    // name in this table.
    for (const SeedGroup& g : seed_group_list()) {
        if (!db.execute("INSERT INTO groups(name,nature,sort) VALUES(?1,?2,?3)", g.name, g.nature,
                        g.sort)) {
            throw std::runtime_error("group insert failed");
        }
    }
    // Each account is taken by value, so the renames below change this copy and not the seed
    // list's entry. Exactly "TRADER" asks for the trader list; any other mode text passes false.
    for (SeedAccount a : seed_account_list(older.mode == "TRADER")) {
        // This account changes its group as well as its name, while the two renames below keep the
        // group. The codes stay as they are.
        if (a.code == "CHG_DIFF")
            a = {a.code, "Suspense - Charge Differences (trade book)", "Suspense"};
        if (a.code == "EXP_BROKERAGE") a.name = "Brokerage";
        if (a.code == "FNO_MTM") a.name = "Futures MTM Settled (Open Positions)";
        if (!db.execute("INSERT INTO accounts(name,group_id,code) SELECT ?1, id, ?2 FROM groups "
                        "WHERE name=?3",
                        a.name, a.code, a.group)) {
            throw std::runtime_error("account insert failed");
        }
    }
}

}  // namespace qm::test
