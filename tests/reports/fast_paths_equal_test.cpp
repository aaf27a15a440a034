// The statement balances, the day book's totals and the open lots are read
// by grouped passes; here each is checked against the per-account and
// per-voucher correlated queries they replaced, kept below as they were, on
// a table of generated books.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book_settings.h"
#include "merge/merged_view.h"
#include "reports/balances.h"
#include "reports/holdings.h"
#include "reports/holdings_reference.h"
#include "reports/journal_views.h"
#include "reports/report_builder.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"

namespace qm {

// Readable failures: gtest finds these by argument-dependent lookup.
void PrintTo(const AccountBalance& a, std::ostream* os) {
    *os << fmt::format("{} {} ({}, {}) {}", a.id, a.name, a.group, a.nature, a.balance);
}
void PrintTo(const DayBookRow& r, std::ostream* os) {
    *os << fmt::format("{} {} {} {}", r.id, iso_date(r.date), r.vtype, r.amount);
}
// Only the number of lots is printed, so two rows that differ just inside their lots fail with the
// same text on both sides.
void PrintTo(const HoldingRow& r, std::ostream* os) {
    *os << fmt::format("{} {} {} {} {} lots", r.symbol, r.broker, r.qty, r.cost, r.lots.size());
}
void PrintTo(const HoldingLot& l, std::ostream* os) {
    *os << fmt::format("{} {} {} {} {} {}", l.isin, l.symbol, l.acq_date, l.qty, l.cost, l.broker);
}

namespace {

namespace fs = std::filesystem;
using test::must;

// The queries as they stood before the grouped passes.
constexpr std::string_view OLD_BALANCES_BETWEEN =
    "SELECT a.id, a.name, g.name, g.nature, IFNULL(( SELECT SUM(l.amount) FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id WHERE l.account_id=a.id AND v.date>=?1 AND "
    "v.date<=?2),0) FROM accounts a JOIN groups g ON g.id=a.group_id "
    "ORDER BY g.nature, g.sort, a.name";
// An Opening voucher dated on ?1 itself counts as brought forward, while any other voucher of that
// day is left to the period. IFNULL keeps accounts without lines in the result, at 0.
constexpr std::string_view OLD_BROUGHT_FORWARD =
    "SELECT a.id, a.name, g.name, g.nature, IFNULL(( SELECT SUM(l.amount) FROM voucher_lines l "
    "JOIN vouchers v ON v.id=l.voucher_id WHERE l.account_id=a.id AND (v.date<?1 OR "
    "(v.date=?1 AND v.vtype='Opening'))),0) FROM accounts a JOIN groups g ON g.id=a.group_id "
    "ORDER BY g.nature, g.sort, a.name";
// Income is posted as a negative amount, so the sum is negated to show a profit as positive: a
// dividend line of -7000 comes out as 7000.
constexpr std::string_view OLD_SEGMENT_RESULT =
    "SELECT l.segment, -SUM(l.amount) FROM voucher_lines l JOIN vouchers v ON "
    "v.id=l.voucher_id JOIN accounts a ON a.id=l.account_id JOIN groups g ON g.id=a.group_id "
    "WHERE g.nature IN ('I','E') AND v.date>=?1 AND v.date<=?2 GROUP BY l.segment "
    "ORDER BY l.segment";
// Only the positive lines are summed, because the two sides of a balanced voucher cancel out:
// lines of 7000 and -7000 give a total of 7000, not 0.
constexpr std::string_view OLD_DAY_BOOK =
    "SELECT v.id, v.date, v.vtype, v.narration, v.source, (SELECT IFNULL(SUM(amount),0) FROM "
    "voucher_lines WHERE voucher_id=v.id AND amount>0) FROM vouchers v WHERE v.date>=?1 AND "
    "v.date<=?2 AND (v.narration LIKE ?3 OR v.vtype LIKE ?3) ORDER BY v.date, v.id";

// The day ?3 is left out altogether, so even an Opening voucher of that day is no part of this
// sum, unlike in OLD_BROUGHT_FORWARD.
constexpr std::string_view OLD_LEDGER_OPENING =
    "SELECT IFNULL(SUM(l.amount),0) FROM voucher_lines l JOIN vouchers v ON v.id=l.voucher_id "
    "WHERE l.account_id=?1 AND v.date>=?2 AND v.date<?3";

// An account ledger's opening balance as it was summed: one join of the
// account's lines to their vouchers, from the year's start for income,
// expense and drawings, from the lowest date for the rest, and the Capital
// Account with the earlier years' results and drawings.
Paise old_ledger_opening(Book& book, int64_t account, Date from) {
    const std::string nature =
        must(book.db.query_one<std::string>(
                 "SELECT g.nature FROM accounts a JOIN groups g ON g.id=a.group_id WHERE a.id=?1",
                 account),
             "nature")
            .value_or("");
    const int64_t capital = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
    const int64_t drawings = must(find_account_id_by_code(book, "DRAWINGS"), "DRAWINGS");
    // From 15 September 2020 the year starts on 1 April 2020, so a yearly account sums 1 April to
    // 14 September. When from is itself 1 April the range is empty and the opening is 0.
    const Date year_start = financial_year_bounds(from).start;
    const bool yearly = nature == "I" || nature == "E" || account == drawings;
    const std::string start = yearly ? iso_date(year_start) : std::string("0000-00-00");
    Paise opening =
        must(book.db.query_one<int64_t>(OLD_LEDGER_OPENING, account, start, iso_date(from)),
             "opening")
            .value_or(0);
    // Yearly accounts start again from nothing at year_start, so what they held before it is added
    // here; otherwise it would be missing from every account's opening.
    if (account == capital) {
        opening += must(sum_pnl_with_account_before(book.db, drawings, iso_date(year_start)),
                        "closed into capital");
    }
    return opening;
}

std::vector<AccountBalance> old_balances_between(Book& book, std::optional<Date> from, Date to) {
    auto st = must(book.db.prepare(OLD_BALANCES_BETWEEN), "prepare");
    // Dates are compared as text, so without a from date the sum still has a lower limit: a
    // voucher dated " 2020-01-01" starts with a space, sorts below "0000-00-00" and is not
    // counted.
    st.bind(1, from ? iso_date(*from) : std::string("0000-00-00")).bind(2, iso_date(to));
    return must(st.collect_with(map_account_balance_row), "old balances");
}

// The old query, then the closing into capital as it stood.
std::vector<AccountBalance> old_brought_forward(Book& book, Date date) {
    auto st = must(book.db.prepare(OLD_BROUGHT_FORWARD), "prepare");
    st.bind(1, iso_date(date));
    auto balances = must(st.collect_with(map_account_balance_row), "old brought forward");
    const int64_t capital = must(find_account_id_by_code(book, "CAPITAL"), "CAPITAL");
    const int64_t drawings = must(find_account_id_by_code(book, "DRAWINGS"), "DRAWINGS");
    // Summed in a pass of its own before any balance is changed, as Capital may stand in the list
    // ahead of accounts closed into it. Income of -7000, expenses of 2000 and drawings of 1000
    // give -4000, which turns a Capital balance of -50000 into -54000.
    Paise closed = 0;
    for (const AccountBalance& a : balances) {
        if (a.nature == 'E' || a.nature == 'I' || a.id == drawings) closed += a.balance;
    }
    std::vector<AccountBalance> kept;
    for (AccountBalance& a : balances) {
        if (a.nature != 'A' && a.nature != 'L') continue;
        if (a.id == capital) a.balance += closed;
        // The drawings are already in closed, so leaving their balance here would count them
        // twice. The zero test comes after both changes: it drops this row, and keeps a Capital
        // Account that only the closing made non-zero.
        if (a.id == drawings) a.balance = 0;
        if (a.balance != 0) kept.push_back(a);
    }
    return kept;
}

std::vector<std::pair<std::string, Paise>> old_segments(Book& book, Date from, Date to) {
    auto rows = must(book.db.query_all<std::tuple<std::string, int64_t>>(
                         OLD_SEGMENT_RESULT, iso_date(from), iso_date(to)),
                     "old segments");
    std::vector<std::pair<std::string, Paise>> out;
    // The rows keep the order of the stored text, in which the empty segment sorts first, so
    // GENERAL leads the list whatever the other names are.
    for (auto& [segment, net] : rows) out.emplace_back(segment.empty() ? "GENERAL" : segment, net);
    return out;
}

std::vector<DayBookRow> old_day_book(Book& book, Date from, Date to, std::string_view search) {
    auto st = must(book.db.prepare(OLD_DAY_BOOK), "prepare");
    // An empty search becomes "%%", which matches any text, so the voucher type alone lets every
    // voucher of the period through.
    st.bind(1, iso_date(from)).bind(2, iso_date(to)).bind(3, fmt::format("%{}%", search));
    return must(st.collect_with(map_day_book_row), "old day book");
}

std::vector<HoldingLot> old_open_lots(Book& book, Date date) {
    return test::lots_held_summed_lot_by_lot(book, date);
}

// The holdings as they were gathered from every lot of old_open_lots, the
// sold-out ones passed over here.
std::vector<HoldingRow> old_holdings_as_on(Book& book, Date date) {
    return test::holdings_gathered_lot_by_lot(old_open_lots(book, date));
}

// Vouchers whose dates sort outside every real date: below "0000-00-00",
// and between the last day of a year and the first of the next.
void add_odd_dates(Book& book) {
    const int64_t bank = must(find_account_id_by_code(book, "BANK"), "BANK");
    const int64_t income = must(find_account_id_by_code(book, "INC_DIVIDEND"), "INC_DIVIDEND");
    // The first date starts with a space and sorts below every digit. The second sorts after
    // "2021-03-31" but before "2021-04-01", so "<= 31 March" misses it while "< 1 April" takes it.
    // The third is a plain Journal on a year's first day, which must not be brought forward into
    // that year.
    for (const char* date : {" 2020-01-01", "2021-03-31T10:00", "2022-04-01"}) {
        // Once the first line is inserted, last_insert_rowid() gives that line's id and no longer
        // the voucher's, so the second line finds its voucher by the highest id.
        test::run_sql(book.db,
                      fmt::format("INSERT INTO vouchers(date,vtype) VALUES('{0}','Journal');"
                                  "INSERT INTO voucher_lines(voucher_id,account_id,amount,segment)"
                                  " VALUES(last_insert_rowid(),{1},7000,'FNO');"
                                  "INSERT INTO voucher_lines(voucher_id,account_id,amount)"
                                  " SELECT MAX(id),{2},-7000 FROM vouchers;",
                                  date, bank, income));
    }
}

struct GeneratedBooks {
    std::string name;
    std::vector<test::StatementBookShape> members;  // one, or several to merge
    bool odd_dates = false;
};

// The table of books: empty, one year, five years (with the odd dates) and
// a merged view of a three-year and a two-year book.
const Date FY2019 = make_date(2019, 4, 1);
// Must stay below FY2019 in this file: namespace-scope constants that need code to run are
// initialised in the order they are defined, and this table copies that date.
const std::vector<GeneratedBooks> BOOKS = {
    {"Empty", {{FY2019, 0, 0, 0, 1}}},
    {"OneYear", {{make_date(2021, 4, 1), 1, 400, 80, 2}}},
    {"FiveYears", {{FY2019, 5, 150, 40, 3}}, true},
    {"Merged", {{FY2019, 3, 120, 30, 4}, {make_date(2020, 4, 1), 2, 120, 30, 5}}},
};

// Makes each book of the table in a data folder of its own and runs check
// on it.
template <class Check>
void for_each_book(Check check) {
    for (const GeneratedBooks& books : BOOKS) {
        SCOPED_TRACE(books.name);
        // Declared before book, so it is destroyed after it at the end of each round.
        test::TempDataFolder data;
        std::vector<fs::path> paths;
        std::unique_ptr<Book> book;
        int index = 0;
        for (const test::StatementBookShape& shape : books.members) {
            Book member = test::make_book(test::book_request(fmt::format("Member {}", index++),
                                                             true, "ABCDE1234F", shape.first_year));
            if (shape.years > 0) test::fill_statement_book(member, shape);
            if (books.odd_dates) add_odd_dates(member);
            // The path is noted before the move below, which may leave member without one. Members
            // of a merge are not moved: each is destroyed at the end of its round, and the merge
            // works from the paths.
            paths.push_back(member.path);
            if (books.members.size() == 1) book = std::make_unique<Book>(std::move(member));
        }
        // Still null only when the table entry has several members. The rebuild step passed to the
        // merge does nothing.
        if (!book) {
            book = std::make_unique<Book>(
                must(merge_books_with_rebuild("Family", paths, [](Book&) -> Status { return {}; }),
                     "merge"));
        }
        check(*book);
    }
}

// Every financial year from before the books to after them, and periods
// that do not follow financial years: a single day, a part of a year, and
// one that ends before it starts.
std::vector<std::pair<Date, Date>> periods() {
    std::vector<std::pair<Date, Date>> out;
    for (int year = 2017; year <= 2026; ++year) {
        const FinancialYear fy = financial_year_bounds(make_date(year, 4, 1));
        out.emplace_back(fy.start, fy.end);
    }
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 4, 1));
    // This period and the next start inside a financial year, so the ledger openings of income,
    // expense and drawings accounts cover a range of days; for the periods above, which start on 1
    // April, that range is empty.
    out.emplace_back(make_date(2020, 9, 15), make_date(2022, 1, 10));
    // No date can be both on or after the start and on or before the end, so every period balance
    // is 0 and there are no segments or day book rows, while the closing balances still run up to
    // the end date.
    out.emplace_back(make_date(2022, 6, 1), make_date(2021, 6, 1));
    return out;
}

TEST(FastPathsEqual, StatementBalancesMatchThePerAccountQueries) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            // Vectors are compared element by element, so the order of the rows is checked along
            // with the balances.
            const std::vector<AccountBalance> closing =
                old_balances_between(book, std::nullopt, to);
            const std::vector<AccountBalance> period = old_balances_between(book, from, to);
            const std::vector<AccountBalance> brought_forward = old_brought_forward(book, from);

            EXPECT_EQ(must(account_balances_between(book, std::nullopt, to), "closing"), closing);
            EXPECT_EQ(must(account_balances_between(book, from, to), "period"), period);
            EXPECT_EQ(must(balances_brought_forward(book, from), "brought forward"),
                      brought_forward);

            const StatementBalances all = must(statement_balances(book, from, to), "statement");
            EXPECT_EQ(all.closing, closing);
            // This cannot be had by subtracting period from closing, nor from brought_forward.
            // With from on 1 April 2021, the voucher dated "2021-03-31T10:00" is in closing and
            // brought_forward, but in neither before nor period.
            EXPECT_EQ(all.before, old_balances_between(book, std::nullopt, add_days(from, -1)));
            EXPECT_EQ(all.period, period);
            EXPECT_EQ(all.brought_forward, brought_forward);

            EXPECT_EQ(must(profit_and_loss_between(book, from, to), "profit and loss").by_segment,
                      old_segments(book, from, to));
        }
    });
}

TEST(FastPathsEqual, DayBookTotalsMatchThePerVoucherQuery) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            // LIKE ignores the case of ASCII letters, so "opening" also finds vouchers by their
            // type, Opening, and not just by narration.
            for (std::string_view search : {"", "note 1", "opening"}) {
                SCOPED_TRACE(fmt::format("{} to {}, '{}'", iso_date(from), iso_date(to), search));
                EXPECT_EQ(must(day_book_rows(book, from, to, search), "day book"),
                          old_day_book(book, from, to, search));
            }
        }
    });
}

TEST(FastPathsEqual, OpenLotsMatchThePerLotSums) {
    for_each_book([](Book& book) {
        for (const auto& [from, to] : periods()) {
            // The reference query does not filter on quantity, so lots sold out by the date stay
            // in its list with 0 left, and open_lots_on has to return them too.
            for (Date date : {from, to}) {
                SCOPED_TRACE(iso_date(date));
                EXPECT_EQ(must(open_lots_on(book, date), "open lots"), old_open_lots(book, date));
            }
        }
    });
}

TEST(FastPathsEqual, LedgerOpeningsMatchTheJoinedSum) {
    for_each_book([](Book& book) {
        const std::vector<int64_t> accounts =
            must(book.db.query_all<int64_t>("SELECT id FROM accounts ORDER BY id"), "accounts");
        for (const auto& [from, to] : periods()) {
            for (int64_t account : accounts) {
                SCOPED_TRACE(fmt::format("account {} from {}", account, iso_date(from)));
                const ReportTable table = must(
                    build_report_table(book, Page::Ledger, from, to, account, "", false), "ledger");
                // front() on an empty vector is undefined, so this has to stop the run. ASSERT
                // returns from the lambda only: the rest of this book is skipped and the next
                // books are still checked.
                ASSERT_FALSE(table.figures.empty());
                // The opening is compared as the formatted text of the first figure, so the Dr or
                // Cr side has to agree as well as the amount.
                EXPECT_EQ(table.figures.front().value,
                          std::string(RUPEE_PREFIX) +
                              format_amount_dr_cr(old_ledger_opening(book, account, from)));
            }
        }
    });
}

TEST(FastPathsEqual, HoldingsReadOnlyTheLotsLeftAsFromEveryLot) {
    for_each_book([](Book& book) {
        // Counts the expected rows over all dates, so that a run comparing nothing but empty lists
        // cannot pass unnoticed.
        size_t held = 0;
        for (const auto& [from, to] : periods()) {
            for (Date date : {from, to}) {
                SCOPED_TRACE(iso_date(date));
                const std::vector<HoldingRow> expected = old_holdings_as_on(book, date);
                EXPECT_EQ(must(holdings_as_on(book, date), "holdings"), expected);
                held += expected.size();
            }
        }
        // Every book but the empty one holds something on some date.
        if (must(book.db.query_one<int64_t>("SELECT COUNT(*) FROM lots"), "lots").value_or(0) > 0) {
            EXPECT_GT(held, 0U);
        }
    });
}

}  // namespace
}  // namespace qm
