/*
 * Sets up books for the report tests and turns finished tables into plain text for comparison.
 * Vouchers go through post_voucher, while lots, sales, prices and issues are inserted straight
 * into their tables, so a test can give them values that no voucher backs. Results pass through
 * must, so a failed step ends the test at once. LedgerBooks wraps a ReportBook for broker ledgers
 * and needs open_books before anything else.
 */
#include "reports/report_fixtures.h"

#include <fmt/format.h>

#include <stdexcept>

#include "db/accounts.h"
#include "db/vouchers.h"
#include "engine/engine_test_support.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "text/text.h"

namespace qm::test {

// data_ is declared before book_ and so is constructed first; the temporary folder has to exist
// when make_book runs. Destruction goes the other way, book before folder.
ReportBook::ReportBook(bool trader, Date books_from)
    : book_(make_book(book_request("Report Holder", trader, "ABCDE1234F", books_from))) {}

int64_t ReportBook::account(std::string_view code_or_name) {
    if (auto id = find_account_id_by_code(book_, code_or_name)) return *id;
    // There are two ways to fail here: must deals with a query that goes wrong, and an empty id
    // means that no account has the name.
    auto id =
        must(book_.db.query_one<int64_t>("SELECT id FROM accounts WHERE name=?1", code_or_name),
             code_or_name);
    if (!id) throw std::runtime_error(fmt::format("no account {}", code_or_name));
    return *id;
}

// The group has to exist already; a misspelt name throws and does not create one.
int64_t ReportBook::add_account(std::string_view name, std::string_view group) {
    auto group_id =
        must(book_.db.query_one<int64_t>("SELECT id FROM groups WHERE name=?1", group), group);
    if (!group_id) throw std::runtime_error(fmt::format("no group {}", group));
    return must(create_account(book_, name, *group_id), name);
}

// Amounts are in paise, debits positive and credits negative, and the lines of a voucher should
// add up to zero. Accounts are looked up while the draft is filled, so an unknown code throws
// before anything is posted.
int64_t ReportBook::post(Date date, std::string_view vtype, std::string_view narration,
                         const std::vector<LineSpec>& lines) {
    VoucherDraft draft;
    draft.date = date;
    draft.vtype = vtype;
    draft.narration = narration;
    for (const LineSpec& line : lines) {
        draft.lines.push_back({line.segment, line.memo, account(line.account), line.amount});
    }
    return must(post_voucher(book_, draft), narration);
}

// Takes an id where post takes a code, which suits the result of add_account directly. A positive
// amount debits the account and credits BANK; a negative one moves the money back.
int64_t ReportBook::transfer_to(int64_t account_id, Date date, Paise amount) {
    VoucherDraft draft;
    draft.date = date;
    draft.vtype = "Journal";
    draft.narration = "Transfer";
    draft.lines = {{"", "", account_id, amount}, {"", "", account("BANK"), -amount}};
    return must(post_voucher(book_, draft), "transfer");
}

// The lot's STT is fixed at 0, and no voucher is posted for its cost.
int64_t ReportBook::add_lot(const LotSpec& lot) {
    must(book_.db.execute("INSERT INTO lots(isin,symbol,acq_date,qty,cost,stt,fmv_2018,source,"
                          "broker,held_from) VALUES(?1,?2,?3,?4,?5,0,?6,?7,?8,?9)",
                          lot.isin, lot.symbol, lot.acq_date, lot.qty, lot.cost, lot.fmv_2018,
                          lot.source, lot.broker, lot.held_from),
         "lot");
    // Has to be read straight after the insert, because the next insert on this connection
    // replaces it.
    return book_.db.last_insert_rowid();
}

// Stores the figures as given. The gain is not worked out from gross and cost, and the lot itself
// is not changed, so the test must keep them consistent. lot_id is the value add_lot returned.
int64_t ReportBook::add_sale(const SaleSpec& s) {
    must(book_.db.execute("INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,"
                          "cost_stt,term,gain) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                          s.lot_id, s.sale_date, s.qty, s.gross, s.charges, s.stt, s.cost,
                          s.cost_stt, s.term, s.gain),
         "lot sale");
    return book_.db.last_insert_rowid();
}

// The key goes into the isin column, and the price is text in rupees, not an amount in paise.
void ReportBook::add_price(std::string_view key, std::string_view price, std::string_view as_of,
                           std::string_view source) {
    must(book_.db.execute("INSERT INTO prices(isin,price,as_of,source) VALUES(?1,?2,?3,?4)", key,
                          price, as_of, source),
         "price");
}

void ReportBook::add_issue(std::optional<std::string> date, std::string_view severity,
                           std::string_view message) {
    must(book_.db.execute("INSERT INTO issues(date,severity,message) VALUES(?1,?2,?3)", date,
                          severity, message),
         "issue");
}

// One string may hold several statements separated by semicolons.
void ReportBook::sql(std::string_view statement) { run_sql(book_.db, statement); }

// Tests rely on the posting order for ids: the opening is 1 and the dividend of May 2024 is 5. A
// voucher added in between would shift the later ones.
void post_two_years(ReportBook& b) {
    b.post(make_date(2023, 4, 1), "Opening", "Opening balances",
           {{"BANK", 1000000}, {"CAPITAL", -1000000}});
    b.post(make_date(2023, 6, 10), "Receipt", "Dividend",
           {{"BANK", 120000}, {"INC_DIVIDEND", -120000}});
    b.post(make_date(2023, 7, 1), "Payment", "Demat AMC",
           {{"EXP_AMC", 20000, "DELIVERY"}, {"BANK", -20000}});
    b.post(make_date(2023, 9, 1), "Payment", "Drawings", {{"DRAWINGS", 20000}, {"BANK", -20000}});
    b.post(make_date(2024, 5, 1), "Receipt", "Dividend",
           {{"BANK", 30000}, {"INC_DIVIDEND", -30000}});
    b.post(make_date(2024, 7, 1), "Receipt", "Capital introduced",
           {{"BANK", 50000}, {"CAPITAL", -50000}});
    b.post(make_date(2024, 8, 1), "Payment", "Drawings", {{"DRAWINGS", 10000}, {"BANK", -10000}});
}

// Empty cells keep their separators, so a closing row begins " |  | Closing balance" and a value
// in the wrong column shows up as a difference.
std::vector<std::string> row_texts(const ReportTable& table) {
    std::vector<std::string> texts;
    for (const ReportRow& row : table.rows) {
        std::string text;
        for (size_t i = 0; i < row.cells.size(); ++i) {
            if (i > 0) text += " | ";
            text += row.cells[i];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// Keeps the table's order, so tests may pick a figure by its index.
std::vector<std::string> figure_texts(const ReportTable& table) {
    std::vector<std::string> texts;
    for (const ReportFigure& figure : table.figures) {
        texts.push_back(figure.label + "=" + figure.value);
    }
    return texts;
}

std::vector<std::string> row_starting(const ReportTable& table, std::string_view first) {
    for (const ReportRow& row : table.rows) {
        // Trimming lets an indented caption match. The cells are returned untrimmed, and the first
        // match wins when a caption repeats.
        if (!row.cells.empty() && trim(row.cells.front()) == first) return row.cells;
    }
    // Callers index the result at once, so an empty vector would not do.
    throw std::runtime_error(fmt::format("no row starting {}", first));
}

// The broker account is added again because its ids belong to the new book. line_no_ is left alone
// and counts on from the book before.
void LedgerBooks::open_books(Date books_from) {
    books_.reset();
    books_.emplace(false, books_from);
    zerodha_ = add_broker_account(book(), "ZERODHA", "AB1234");
}

void LedgerBooks::add_rows(const BrokerAccountIds& account,
                           const std::vector<BrokerLedgerRow>& rows) {
    for (const BrokerLedgerRow& row : rows) {
        // The counter goes up before use, so the first line is 1, and it is shared by all accounts
        // and calls, so no number comes twice.
        add_ledger_line(book(), account.broker_account_id, ++line_no_, row.date, row.particulars,
                        row.debit, 0, row.balance, row.is_opening);
    }
}

}  // namespace qm::test
