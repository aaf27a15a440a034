/*
 * Seeds books for the rebuild tests, reads their rows back as text and compares whole rebuilds.
 * Seeding calls go through must, so a setup that fails ends the test at once rather than showing
 * up later as a wrong row. The voucher check and the snapshot both rest on query_rows, which
 * flattens rows to strings that compare and print easily. The shadow views change what an
 * unqualified table name means on the book's connection, so real ledger rows have to be written
 * before the ledger is shadowed.
 */
#include "engine/engine_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/vouchers.h"
#include "support/must.h"
#include "support/table_dump.h"

namespace qm::test {

std::vector<std::string> query_rows(Database& db, std::string_view sql) {
    auto st = must(db.prepare(sql), sql);
    std::vector<std::string> rows;
    while (st.step()) {
        std::string row;
        for (int i = 0; i < st.column_count(); ++i) {
            if (i > 0) row += " | ";
            const unsigned char* text = sqlite3_column_text(st.handle(), i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(std::move(row));
    }
    // step() returns false at the end of the rows and on an error alike; without this check a
    // query failing midway would pass for a shorter result.
    if (auto done = st.status(); !done) throw std::runtime_error(done.error());
    return rows;
}

int64_t query_int(Database& db, std::string_view sql) {
    auto value = must(db.query_one<int64_t>(sql), sql);
    if (!value) throw std::runtime_error(fmt::format("no row: {}", sql));
    return *value;
}

// TOTAL gives 0.0 where SUM would give NULL, so a voucher with no lines counts as balanced. It is
// a floating-point sum: lines of 105 and -100 report "5.0", not "5".
std::vector<std::string> unbalanced_vouchers(Book& book) {
    return query_rows(book.db,
                      "SELECT v.id, v.narration, TOTAL(l.amount) FROM vouchers v\n"
                      "LEFT JOIN voucher_lines l ON l.voucher_id=v.id GROUP BY v.id\n"
                      "HAVING TOTAL(l.amount)<>0");
}

BookSnapshot snapshot_books(Book& book) {
    BookSnapshot snapshot;
    for (const char* table :
         {"vouchers", "voucher_lines", "lots", "lot_sales", "pnl_events", "issues",
          "year_end_positions", "tb_notes", "accounts", "round_trips"}) {
        // A table name cannot be a bound parameter, hence the formatting. The fixed row order lets
        // two snapshots be compared directly.
        snapshot[table] =
            query_rows(book.db, fmt::format("SELECT * FROM {} ORDER BY rowid", table));
    }
    return snapshot;
}

BrokerAccountIds add_broker_account(Book& book, std::string_view broker,
                                    std::string_view client_code) {
    return must(find_or_create_broker_account(book, broker, client_code), "broker account");
}

void add_opening_lot(Book& book, std::string_view isin, std::string_view symbol, int64_t qty,
                     std::string_view acq_date, Paise cost, std::string_view client_code) {
    must(book.db.execute("INSERT INTO opening_lots(isin,symbol,qty,acq_date,cost,client_code) "
                         "VALUES(?1,?2,?3,?4,?5,?6)",
                         isin, symbol, qty, acq_date, cost, client_code),
         "opening lot");
}

void add_ledger_line(Book& book, int64_t broker_account_id, int64_t line_no,
                     std::optional<std::string> date, std::string_view particulars, Paise debit,
                     Paise credit, Paise balance, int is_opening) {
    must(book.db.execute(
             "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,cost_center,"
             "vtype,debit,credit,balance,is_opening) VALUES(?1,?2,?3,?4,'','',?5,?6,?7,?8)",
             broker_account_id, line_no, date, particulars, debit, credit, balance, is_opening),
         "ledger line");
}

int64_t LedgerWriter::line(std::optional<std::string> date, std::string_view particulars,
                           Paise debit, Paise credit, std::string_view cost_center,
                           std::string_view vtype) {
    ++line_no_;
    // ?2 is used twice, as line_no and as balance.
    must(book_.db.execute(
             "INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,cost_center,"
             "vtype,debit,credit,balance,is_opening) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?2,0)",
             account_, line_no_, date, particulars, cost_center, vtype, debit, credit),
         "ledger line");
    return book_.db.last_insert_rowid();
}

// For each sale the inner sum counts the units sold up to its date. A lot of 10 with sales of 4 on
// 1 May and 6 on 3 May leaves 6, then 0, so 3 May is the earliest date that qualifies. Lots with
// an INT sale keep the value they have.
void mark_lots_sold_out_by_their_sales(Book& book) {
    must(book.db.execute(
             "UPDATE lots SET sold_out_on=(SELECT MIN(s.sale_date) FROM lot_sales s WHERE "
             "s.lot_id=lots.id AND lots.qty - (SELECT SUM(t.qty) FROM lot_sales t WHERE "
             "t.lot_id=lots.id AND t.sale_date<=s.sale_date) < 1) WHERE NOT EXISTS (SELECT 1 "
             "FROM lot_sales r WHERE r.lot_id=lots.id AND r.term='INT')"),
         "sold out");
}

// SQLite looks up an unqualified name among temporary objects first, so readers meet the view;
// main. inside it reaches the real table rather than the view itself. The extra row is pasted in
// as SQL and needs one value for each column of the table.
void shadow_table(Book& book, std::string_view table, std::string_view extra_row) {
    auto done = book.db.exec(fmt::format(
        "CREATE TEMP VIEW {0} AS SELECT * FROM main.{0} UNION ALL SELECT {1}", table, extra_row));
    if (!done) throw std::runtime_error(fmt::format("shadow {}: {}", table, done.error()));
}

void shadow_ledger(Book& book, const std::string& extra_row) {
    shadow_table(book, "broker_ledger", extra_row);
}

int64_t add_manual_voucher(Book& book, Date date, Paise amount) {
    const int64_t capital = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
    const int64_t bank = must(find_account_id_by_code(book, "BANK"), "BANK");
    VoucherDraft draft;
    draft.date = date;
    draft.vtype = "Journal";
    draft.narration = "entered by hand";
    // The two amounts cancel, so the voucher balances: 500 on BANK stands against -500 on CAPITAL.
    draft.lines = {{"", "", bank, amount}, {"", "", capital, -amount}};
    return must(post_voucher(book, draft), "manual voucher");
}

void with_rebuild_context(Book& book, const std::function<void(RebuildContext&)>& body) {
    // Nothing commits tx, so body has to read what it wants to check before it returns.
    auto tx = must(book.db.begin(), "begin");
    RebuildContext context(book, must(build_account_code_map(book), "account codes"));
    body(context);
}

// Both rebuilds run on the same book, so the first one's tables are dumped before the second
// overwrites them. True says that both succeeded, not that they matched: differences are recorded
// by the EXPECT checks, which do not stop the test.
bool rebuilds_as_the_old_stages(Book& book, const RebuildStages& old_stages,
                                std::string_view error) {
    auto old_summary = rebuild_books_with_stages(book, old_stages);
    const TableDump old_tables = dump_tables(book);
    auto summary = rebuild_books(book);
    EXPECT_EQ(summary.has_value(), old_summary.has_value());
    if (!summary || !old_summary) {
        if (!summary && !old_summary) {
            EXPECT_EQ(summary.error(), old_summary.error());
            EXPECT_EQ(summary.error(), error);
        }
        return false;
    }
    EXPECT_EQ(*summary, *old_summary);
    EXPECT_EQ(dump_tables(book), old_tables);
    return true;
}

}  // namespace qm::test
