/*
 * Fills a book by direct SQL with pseudo-random vouchers, lots and sales, one financial year after
 * another. Filler draws everything from one seeded generator, so adding, removing or moving a draw
 * changes all that follows it. For each year fill_statement_book writes the vouchers first and the
 * lots second, and a single commit at the end covers all the years.
 */
#include "support/statement_book.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "money/money.h"
#include "support/must.h"

namespace qm::test {

namespace {

constexpr std::string_view INSERT_VOUCHER =
    "INSERT INTO vouchers(date,vtype,narration,source) VALUES(?1,?2,?3,?4)";
constexpr std::string_view INSERT_LINE =
    "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment,memo) "
    "VALUES(?1,?2,?3,?4,?5)";
constexpr std::string_view INSERT_LOT =
    "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source,broker,held_from) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
// Charges and both stt columns are fixed at 0, so gross minus cost is the whole gain.
constexpr std::string_view INSERT_SALE =
    "INSERT INTO lot_sales(lot_id,sale_date,qty,gross,charges,stt,cost,cost_stt,term,gain) "
    "VALUES(?1,?2,?3,?4,0,0,?5,0,?6,?7)";

constexpr std::string_view SOLD_OUT = "UPDATE lots SET sold_out_on=?1 WHERE id=?2";

// Journal stands twice, so it is drawn two times in five. Opening is not here: year() writes those
// vouchers itself.
constexpr std::string_view VOUCHER_TYPES[] = {"Journal", "Receipt", "Payment", "Contra", "Journal"};
constexpr std::string_view SEGMENTS[] = {"", "DELIVERY", "INTRADAY", "FNO", ""};
constexpr std::string_view BROKERS[] = {"", "ZERODHA AB1234", "FYERS FY0001"};

// A positive amount is a debit, a negative one a credit. The segment is only a view, so it must
// point at text that outlives the line, such as a literal.
struct Line {
    int64_t account = 0;
    Paise amount = 0;
    std::string_view segment;
    std::string memo;
};

class Filler {
  public:
    Filler(Book& book, const StatementBookShape& shape) : book_(book), random_(shape.seed) {
        // The order matters: a drawn index must mean the same account on every run with the same
        // seed.
        accounts_ =
            must(book.db.query_all<int64_t>("SELECT id FROM accounts ORDER BY id"), "accounts");
        // An empty list would make any_account take a remainder by zero.
        if (accounts_.empty()) throw std::runtime_error("the book has no accounts");
        capital_ = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
        drawings_ = must(find_account_id_by_code(book, "DRAWINGS"), "DRAWINGS");
        bank_ = must(find_account_id_by_code(book, "BANK"), "BANK");
    }

    // Gives 0 to bound - 1; bound must not be 0. The standard fixes the numbers of mt19937_64 but
    // not those of its distributions, so a plain remainder does not depend on the library.
    uint64_t next(uint64_t bound) { return random_() % bound; }
    int64_t any_account() { return accounts_[next(accounts_.size())]; }
    // From 1 to 500,000,000 paise, never 0, so a negated amount is a real credit.
    Paise any_amount() { return static_cast<Paise>(1 + next(5'000'000'00)); }

    // Offsets 0 to 364 stay inside the year. In a year of 366 days the last day is never drawn;
    // year() dates vouchers on it directly.
    Date day_in_year(Date year_start) { return add_days(year_start, static_cast<int>(next(365))); }

    // Writes the lines as given and checks no balance, which the odd vouchers rely on.
    void voucher(Date date, std::string_view vtype, const std::vector<Line>& lines) {
        must(book_.db.execute(INSERT_VOUCHER, iso_date(date), vtype,
                              fmt::format("Contract note {} ({})", serial_++, vtype), "CN"),
             "voucher");
        // Read before the lines go in, as each of their inserts changes the last row id.
        const int64_t id = book_.db.last_insert_rowid();
        for (const Line& line : lines) {
            must(book_.db.execute(INSERT_LINE, id, line.account, line.amount, line.segment,
                                  line.memo),
                 "voucher line");
        }
    }

    // Two to seven lines on random accounts, the last one balancing.
    std::vector<Line> balanced_lines() {
        std::vector<Line> lines;
        const size_t count = 2 + next(6);
        Paise sum = 0;
        for (size_t i = 0; i + 1 < count; ++i) {
            // One amount in nine is 0, the rest are debits or credits with even chance. After 300
            // and -100 the closing line is -200.
            const Paise amount = next(9) == 0 ? 0 : any_amount() * (next(2) ? 1 : -1);
            lines.push_back(
                Line{any_account(), amount, SEGMENTS[next(5)], next(7) == 0 ? "memo" : ""});
            sum += amount;
        }
        lines.push_back(Line{any_account(), -sum, SEGMENTS[next(5)], ""});
        return lines;
    }

    void year(Date start, int vouchers) {
        const Date end = financial_year_bounds(start).end;
        for (int i = 0; i < vouchers; ++i) {
            voucher(day_in_year(start), VOUCHER_TYPES[next(5)], balanced_lines());
        }
        // The odd vouchers: none of them may be left out of a statement.
        voucher(day_in_year(start), "Journal", {});
        // Two credits and no debit.
        voucher(day_in_year(start), "Payment",
                {{bank_, -any_amount(), "", ""}, {any_account(), -any_amount(), "FNO", ""}});
        voucher(day_in_year(start), "Journal", {{any_account(), any_amount(), "DELIVERY", ""}});
        // Drawn once, so that both lines fall on the same account. The three amounts add up to 0:
        // 70000 - 20000 - 50000.
        const int64_t twice = any_account();
        voucher(
            day_in_year(start), "Journal",
            {{twice, 70000, "", "first"}, {twice, -20000, "", "second"}, {bank_, -50000, "", ""}});
        // The first and the last day each get an Opening voucher and others of type Journal, so
        // the date alone cannot tell them apart.
        voucher(start, "Opening", {{bank_, 1000000, "", ""}, {capital_, -1000000, "", ""}});
        voucher(start, "Journal", {{drawings_, 30000, "", ""}, {bank_, -30000, "", ""}});
        voucher(end, "Journal", {{any_account(), 45000, "INTRADAY", ""}, {bank_, -45000, "", ""}});
        voucher(end, "Opening", {{any_account(), 5000, "", ""}, {capital_, -5000, "", ""}});
    }

    void lots(Date start, int count) {
        for (int i = 0; i < count; ++i) {
            // Sixty securities: those ending in 9 are funds, and 14, 29, 44 and 59 have no ISIN,
            // so 29 and 59 are funds without one.
            const uint64_t security = next(60);
            const bool fund = security % 10 == 9;
            const std::string isin =
                security % 15 == 14 ? "" : fmt::format("INE{:06}A01", security);
            // One lot in eight has the longer symbol, so one ISIN can appear both as SYM7 and as
            // SYM7NEW.
            const std::string symbol = fmt::format("SYM{}{}", security, next(8) == 0 ? "NEW" : "");
            const Date acquired = day_in_year(start);
            const int64_t qty = static_cast<int64_t>(1 + next(fund ? 900000 : 900));
            // Quantity times a whole price of 100 to 100,099 paise.
            const Paise cost = static_cast<Paise>(qty * (100 + next(100000)));
            std::optional<std::string> held_from;
            if (next(6) == 0) held_from = iso_date(add_days(acquired, 40));
            must(book_.db.execute(INSERT_LOT, isin, symbol, iso_date(acquired), qty, cost,
                                  fund ? "MF" : "CN", BROKERS[next(3)], held_from),
                 "lot");
            const int64_t lot = book_.db.last_insert_rowid();
            int64_t left = qty;
            Paise cost_left = cost;
            std::string last_sale;
            // Up to two sales. The check on left also keeps next(left) from a bound of 0.
            for (uint64_t sale = next(3); sale > 0 && left > 0; --sale) {
                // One sale in three takes all that is left; the others take from 1 up to all of
                // it.
                const int64_t sold = next(3) == 0 ? left : 1 + static_cast<int64_t>(next(left));
                // The share of the remaining cost, rounded down. Of 3 units costing 1000, selling
                // 1 takes 333; selling the other 2 then takes 667, so a lot sold out has its cost
                // used up exactly.
                const Paise sold_cost = cost_left * sold / left;
                // Up to 799 days after the purchase, so sales reach into later years, and the
                // second may be dated before the first.
                const std::string date = iso_date(add_days(acquired, static_cast<int>(next(800))));
                must(book_.db.execute(INSERT_SALE, lot, date, sold, sold_cost + 500, sold_cost,
                                      next(2) ? "ST" : "LT", int64_t{500}),
                     "lot sale");
                left -= sold;
                cost_left -= sold_cost;
                // Keeps the latest date, not that of the last sale written; ISO dates compare
                // correctly as text.
                last_sale = std::max(last_sale, date);
            }
            // As a rebuild keeps it: the date from which nothing is left.
            if (left == 0) must(book_.db.execute(SOLD_OUT, last_sale, lot), "sold out");
        }
    }

  private:
    Book& book_;
    std::mt19937_64 random_;
    std::vector<int64_t> accounts_;
    int64_t capital_ = 0;
    int64_t drawings_ = 0;
    int64_t bank_ = 0;
    int64_t serial_ = 1;
};

}  // namespace

void fill_statement_book(Book& book, const StatementBookShape& shape) {
    Filler filler(book, shape);
    auto tx = must(book.db.begin(), "begin");
    Date start = financial_year_bounds(shape.first_year).start;
    for (int year = 0; year < shape.years; ++year) {
        filler.year(start, shape.vouchers_per_year);
        filler.lots(start, shape.lots_per_year);
        // The day after the year's end, so leap years need no special case.
        start = add_days(financial_year_bounds(start).end, 1);
    }
    if (auto done = commit_book_transaction(std::move(tx)); !done) {
        throw std::runtime_error(done.error());
    }
}

}  // namespace qm::test
