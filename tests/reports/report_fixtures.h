// A book in a temporary data folder for the report tests, with helpers that
// post vouchers by account code and insert lots, lot sales, prices and
// issues by SQL. Helpers throw std::runtime_error on failure, which fails
// the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/accounts.h"
#include "db/book.h"
#include "money/money.h"
#include "reports/report_table.h"
#include "support/temp_data_folder.h"

namespace qm::test {

struct LineSpec {
    std::string account;  // account code, or a name for accounts without code
    Paise amount = 0;
    std::string segment = "";
    std::string memo = "";
};

struct LotSpec {
    std::string isin;
    std::string symbol;
    std::string acq_date;
    int64_t qty = 0;
    Paise cost = 0;
    std::string source = "CN";
    std::string broker = "";
    std::string fmv_2018 = "";
    std::optional<std::string> held_from = std::nullopt;
};

struct SaleSpec {
    int64_t lot_id = 0;
    std::string sale_date;
    int64_t qty = 0;
    Paise gross = 0;
    Paise charges = 0;
    Paise stt = 0;
    Paise cost = 0;
    Paise cost_stt = 0;
    std::string term = "ST";
    Paise gain = 0;
};

class ReportBook {
  public:
    explicit ReportBook(bool trader = false, Date books_from = make_date(2023, 4, 1));

    Book& book() { return book_; }
    // The id of the account with the code, or failing that with the name.
    int64_t account(std::string_view code_or_name);
    // Adds an account without code to the named group.
    int64_t add_account(std::string_view name, std::string_view group);

    int64_t post(Date date, std::string_view vtype, std::string_view narration,
                 const std::vector<LineSpec>& lines);
    // A manual voucher moving the amount from BANK to the account.
    int64_t transfer_to(int64_t account_id, Date date, Paise amount);
    int64_t add_lot(const LotSpec& lot);
    int64_t add_sale(const SaleSpec& sale);
    void add_price(std::string_view key, std::string_view price, std::string_view as_of,
                   std::string_view source);
    void add_issue(std::optional<std::string> date, std::string_view severity,
                   std::string_view message);
    void sql(std::string_view statement);

  private:
    TempDataFolder data_;
    Book book_;
};

// Two financial years of manual vouchers (books from 1 April 2023):
//   FY 2023-24: opening balance 10,000.00 (BANK / CAPITAL, type 'Opening',
//               1 April), dividend 1,200.00, AMC charges 200.00 (segment
//               DELIVERY), drawings 200.00: a profit of 1,000.00;
//   FY 2024-25: dividend 300.00 on 1 May, capital introduced 500.00 on
//               1 July, drawings 100.00 on 1 August.
void post_two_years(ReportBook& books);

// The bounds of the financial years 2023-24 and 2024-25.
inline const Date FY23_START = make_date(2023, 4, 1);
inline const Date FY23_END = make_date(2024, 3, 31);
inline const Date FY24_START = make_date(2024, 4, 1);
inline const Date FY24_END = make_date(2025, 3, 31);

// One broker_ledger row: is_opening 0 ordinary, 1 opening, 2 closing
// balance.
struct BrokerLedgerRow {
    const char* date;
    Paise balance;
    int is_opening = 0;
    const char* particulars = "Funds added";
    Paise debit = 0;
};

// A ReportBook with the broker account ZERODHA AB1234, for the tests that
// compare a broker's ledger with the books.
class LedgerBooks {
  protected:
    // A fresh book beginning on the date, with the broker account.
    void open_books(Date books_from);
    Book& book() { return books_->book(); }
    // Inserts the rows for the account, numbering their lines on.
    void add_rows(const BrokerAccountIds& account, const std::vector<BrokerLedgerRow>& rows);

    std::optional<ReportBook> books_;
    BrokerAccountIds zerodha_;
    int64_t line_no_ = 0;
};

// The cells of each row joined by " | ", for compact comparisons.
std::vector<std::string> row_texts(const ReportTable& table);
// The figures as "label=value".
std::vector<std::string> figure_texts(const ReportTable& table);
// The cells of the first row whose first cell is the text (trimmed).
std::vector<std::string> row_starting(const ReportTable& table, std::string_view first);

}  // namespace qm::test
