// The statements read the years before a period, and periods of whole
// years, from the account year totals instead of the lines. The line passes
// they used before stay in balances.cpp as they were, and serve whenever the
// totals cannot (a table marked out of step among them); here every
// statement is built both ways on a table of generated books and periods,
// the second time inside a rolled-back transaction that marks the totals
// out of step. And the totals are checked against the lines summed afresh
// after every kind of write.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "db/account_year_totals.h"
#include "db/accounts.h"
#include "db/book_settings.h"
#include "db/vouchers.h"
#include "engine/engine_test_support.h"
#include "engine/rebuild.h"
#include "merge/merged_view.h"
#include "reports/balances.h"
#include "reports/statement_views.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::must;
using test::run_sql;

// ---- the statements as texts ------------------------------------------------

template <class T, class Write>
std::string text_of(const Result<T>& result, Write write) {
    // An error becomes a text like any other result, so a read that fails one way must fail with
    // the same message the other way.
    if (!result) return "error: " + result.error();
    return write(*result);
}

std::string balances_text(const std::vector<AccountBalance>& balances) {
    std::string out;
    for (const AccountBalance& a : balances) {
        out += fmt::format("{}|{}|{}|{}|{}\n", a.id, a.name, a.group, a.nature, a.balance);
    }
    return out;
}

std::string groups_text(const std::vector<GroupTotal>& groups) {
    std::string out;
    for (const GroupTotal& g : groups) {
        out += fmt::format("[{} {}]", g.name, g.total);
        for (const GroupLine& l : g.lines)
            out += fmt::format(" {}:{}:{}", l.account_id, l.account, l.amount);
        out += '\n';
    }
    return out;
}

// Style and link are written beside the cells, so a row with the right figures but a different
// link still differs.
std::string table_text(const ReportTable& table) {
    std::string out = table.note + '\n';
    for (const ReportRow& row : table.rows) {
        out += fmt::format("{}:{}:{}", static_cast<int>(row.style), static_cast<int>(row.link.kind),
                           row.link.id);
        for (const std::string& cell : row.cells) out += "|" + cell;
        out += '\n';
    }
    return out;
}

// Everything the statements of from..to show, one text per read.
std::vector<std::string> statements(Book& book, Date from, Date to) {
    // The order of these reads matters to OverflowingSumsFailAsTheLinePassesDo, which takes the
    // first text as the balances up to `to` with no start date.
    std::vector<std::string> out;
    out.push_back(text_of(account_balances_between(book, std::nullopt, to), balances_text));
    out.push_back(text_of(account_balances_between(book, from, to), balances_text));
    out.push_back(text_of(balances_brought_forward(book, from), balances_text));
    out.push_back(text_of(statement_balances(book, from, to), [](const StatementBalances& s) {
        return balances_text(s.closing) + balances_text(s.before) + balances_text(s.period) +
               balances_text(s.brought_forward);
    }));
    out.push_back(
        text_of(profit_and_loss_between(book, from, to), [](const ProfitLossStatement& p) {
            std::string text = groups_text(p.income) + groups_text(p.expenses);
            for (const auto& [segment, net] : p.by_segment)
                text += fmt::format("{}={};", segment, net);
            return text + fmt::format(" {} {} {}", p.income_total, p.expense_total, p.net);
        }));
    out.push_back(text_of(build_trial_balance_table(book, from, to), table_text));
    out.push_back(text_of(build_profit_loss_table(book, from, to), table_text));
    out.push_back(text_of(build_balance_sheet_table(book, from, to), table_text));
    out.push_back(text_of(build_openings_table(book, from), table_text));
    return out;
}

// The same read with the totals marked out of step, so that only the line
// passes serve; the mark is rolled back afterwards.
template <class Read>
auto from_lines_only(Book& book, Read read) {
    // Marking the totals is a write, which SQLite refuses while query_only is on. The setting is
    // turned off for the read and put back after the rollback.
    const bool query_only =
        must(book.db.query_one<int64_t>("PRAGMA query_only"), "query_only").value_or(0) != 0;
    if (query_only) run_sql(book.db, "PRAGMA query_only = OFF;");
    auto tx = must(book.db.begin(), "begin");
    if (auto suspended = suspend_account_year_totals(book.db); !suspended) {
        throw std::runtime_error(suspended.error());
    }
    auto out = read();
    // A failed rollback is thrown, not ignored: with the mark left in place, later comparisons
    // would set the line passes against themselves and pass for nothing.
    if (auto rolled_back = tx.rollback(); !rolled_back) {
        throw std::runtime_error(rolled_back.error());
    }
    if (query_only) run_sql(book.db, "PRAGMA query_only = ON;");
    return out;
}

// An empty answer means that the totals cannot serve, which is not the same as a failed read. The
// span takes in the year of the overflowing lines, dated 2021-06-01.
bool totals_serve(Book& book) {
    return must(read_account_span_totals(book.db, 2020, 2021), "span totals").has_value();
}

// ---- the totals against the lines -------------------------------------------

using TotalsKey = std::tuple<int64_t, int64_t, std::string>;
// Single amounts fit in 64 bits but their sum may not, so the check adds in 128. __extension__
// keeps pedantic builds from warning about the compiler's own type.
__extension__ typedef __int128 Wide;

// A sum that may leave the range of Paise, as a text.
std::string wide_text(Wide value) {
    // Digits are peeled from the low end. A negative value leaves negative remainders, so the
    // digit is negated and not the value, whose lowest has no positive counterpart. -25 gives -5,
    // then -2, and so "-25". The do loop runs at least once, which makes zero "0".
    const bool negative = value < 0;
    std::string digits;
    do {
        const int digit = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
        value /= 10;
    } while (value != 0);
    return negative ? "-" + digits : digits;
}

// The number of lines is compared beside the sum, because lines can cancel: 500 and -500 total 0
// over 2 lines, which a sum alone could not tell from a row that lost both.
struct LineSums {
    Wide total = 0;
    int64_t lines = 0;
    bool operator==(const LineSums&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when it reports a mismatch, so it must stay
// in the namespace of LineSums.
void PrintTo(const LineSums& sums, std::ostream* os) {
    *os << wide_text(sums.total) << " in " << sums.lines << " lines";
}
using TotalsRows = std::map<TotalsKey, LineSums>;

// The financial year of a stored date, worked out here from its text.
int64_t year_of_text(const std::optional<std::string>& date) {
    if (!date) return UNDATED_YEAR;
    const std::optional<Date> parsed = parse_iso_date(*date);
    // The parsed date must print back as the very text stored. So '2021-03-31T10:00' counts as
    // undated whether or not the parser accepts its beginning.
    if (!parsed || iso_date(*parsed) != *date) return UNDATED_YEAR;
    // A financial year goes by the calendar year in which it starts: 2020-03-31 belongs to 2019
    // and 2020-04-01 to 2020.
    return static_cast<int>(financial_year_bounds(*parsed).start.year());
}

// Every line summed by account, financial year and segment, and by
// account alone, afresh.
TotalsRows summed_lines(Book& book) {
    // The LEFT JOIN keeps lines whose voucher is missing, with a null date. An inner join would
    // drop them here while the totals still count them, and the step that deletes a voucher
    // without its lines would fail.
    auto lines = must(
        book.db.query_all<std::tuple<int64_t, std::optional<std::string>, std::string, int64_t>>(
            "SELECT l.account_id, v.date, l.segment, l.amount FROM voucher_lines l "
            "LEFT JOIN vouchers v ON v.id=l.voucher_id"),
        "lines");
    TotalsRows rows;
    for (const auto& [account, date, segment, amount] : lines) {
        // Each line counts twice, once under its year and segment and once under EVERY_YEAR with
        // an empty segment. std::map keeps earlier entries in place on insertion, so the first
        // pointer stays good when the second key is added.
        for (LineSums* sums :
             {&rows[{account, year_of_text(date), segment}], &rows[{account, EVERY_YEAR, ""}]}) {
            sums->total += amount;
            sums->lines += 1;
        }
    }
    return rows;
}

TotalsRows stored_totals(Book& book) {
    auto stored = must(book.db.query_all<std::tuple<int64_t, int64_t, std::string, int64_t, int64_t,
                                                    int64_t, int64_t, int64_t, int64_t>>(
                           "SELECT account_id, fy, segment, pos_hi, pos_lo, neg_hi, neg_lo, "
                           "lines, odd FROM account_year_totals"),
                       "stored totals");
    TotalsRows rows;
    for (const auto& [account, fy, segment, pos_hi, pos_lo, neg_hi, neg_lo, lines, odd] : stored) {
        EXPECT_EQ(odd, 0);
        // The sum is stored as two pairs of a high and a low part, the high part weighing 2^32.
        // Both pairs are added, so the neg columns carry their own sign. With pos_hi 1, pos_lo 5
        // and the rest 0 this gives 4294967301. Widening first keeps the addition and the product
        // from overflowing 64 bits.
        rows[{account, fy, segment}] =
            LineSums{(Wide{pos_hi} + neg_hi) * (Wide{1} << 32) + pos_lo + neg_lo, lines};
    }
    return rows;
}

int64_t trigger_count(Book& book) {
    return must(book.db.query_one<int64_t>("SELECT count(*) FROM sqlite_master WHERE "
                                           "type='trigger' AND name LIKE 'account_year_%'"),
                "triggers")
        .value_or(0);
}

// The totals as the triggers left them, and as a refill makes them.
void expect_in_step(Book& book, std::string_view after) {
    SCOPED_TRACE(after);
    // The lines are summed once and compared twice: a wrong trigger shows in the totals as the
    // writes left them, a wrong refill in the totals made anew.
    const TotalsRows lines = summed_lines(book);
    EXPECT_EQ(stored_totals(book), lines);
    EXPECT_EQ(trigger_count(book), 8);
    // The refill runs inside the transaction that is rolled back, so it cannot mend the stored
    // totals for the steps that follow. Drift left by one write stays visible after the next.
    EXPECT_EQ(from_lines_only(book,
                              [&] {
                                  if (auto done = refill_account_year_totals(book.db); !done) {
                                      throw std::runtime_error(done.error());
                                  }
                                  return stored_totals(book);
                              }),
              lines);
}

// ---- the books ----------------------------------------------------------------

void add_line(Book& book, int64_t voucher, std::string_view code, Paise amount,
              std::string_view segment = "") {
    const int64_t account = must(find_account_id_by_code(book, code), code);
    run_sql(book.db, fmt::format("INSERT INTO voucher_lines(voucher_id,account_id,amount,segment) "
                                 "VALUES({},{},{},'{}')",
                                 voucher, account, amount, segment));
}

int64_t add_voucher(Book& book, std::string_view date, std::string_view vtype = "Journal") {
    run_sql(book.db,
            fmt::format("INSERT INTO vouchers(date,vtype) VALUES('{}','{}')", date, vtype));
    return book.db.last_insert_rowid();
}

// Lines whose sums leave the range of Paise: a statement over them fails
// where the line passes fail.
void add_overflowing_lines(Book& book) {
    // Twice this is exactly one more than the largest amount. So the two BANK lines leave the
    // range by one, while the two CASH lines reach the lowest amount, which still fits; the
    // voucher as a whole sums to zero.
    constexpr Paise big = std::numeric_limits<Paise>::max() / 2 + 1;
    const int64_t voucher = add_voucher(book, "2021-06-01");
    add_line(book, voucher, "BANK", big);
    add_line(book, voucher, "BANK", big);
    add_line(book, voucher, "CASH", -big);
    add_line(book, voucher, "CASH", -big);
}

// A voucher whose date is no date: only the line passes serve.
void add_undated_voucher(Book& book) {
    // The text starts like the last day of a financial year but does not print back from a date,
    // so its lines fall under UNDATED_YEAR. The two lines cancel, which keeps the voucher
    // balanced.
    const int64_t voucher = add_voucher(book, "2021-03-31T10:00");
    add_line(book, voucher, "BANK", 7000, "FNO");
    add_line(book, voucher, "INC_DIVIDEND", -7000, "FNO");
}

// One book to compare on. A single member is used as made and several are merged; extra, if given,
// runs on each member after the filling. totals_serve is what the finished book is expected to
// answer.
struct GeneratedBooks {
    std::string name;
    std::vector<test::StatementBookShape> members;  // one, or several to merge
    std::function<void(Book&)> extra;
    bool totals_serve = true;
};

const Date FY2019 = make_date(2019, 4, 1);

// Empty, one year, five years, the same five with four times the history
// before them, a merged view, and two books the totals cannot serve.
std::vector<GeneratedBooks> books() {
    // A year count of 0 leaves the book unfilled. FiveYears and FourTimesHistory both run to March
    // 2024, five years from 2019 and twenty from 2004. The merged members start a year apart and
    // both run to March 2022.
    return {
        {"Empty", {{FY2019, 0, 0, 0, 1}}, {}, true},
        {"OneYear", {{make_date(2021, 4, 1), 1, 300, 20, 2}}, {}, true},
        {"FiveYears", {{FY2019, 5, 120, 10, 3}}, {}, true},
        {"FourTimesHistory", {{make_date(2004, 4, 1), 20, 30, 5, 3}}, {}, true},
        {"Merged", {{FY2019, 3, 100, 10, 4}, {make_date(2020, 4, 1), 2, 100, 10, 5}}, {}, true},
        {"Undated", {{FY2019, 3, 80, 10, 6}}, add_undated_voucher, false},
        {"Overflowing", {{FY2019, 3, 80, 10, 7}}, add_overflowing_lines, false},
    };
}

template <class Check>
void for_each_book(Check check) {
    for (const GeneratedBooks& books : books()) {
        SCOPED_TRACE(books.name);
        // Declared ahead of the book, so that it is destroyed after it and the files are there for
        // as long as the book is open.
        test::TempDataFolder data;
        std::vector<fs::path> paths;
        std::unique_ptr<Book> book;
        int index = 0;
        for (const test::StatementBookShape& shape : books.members) {
            Book member = test::make_book(test::book_request(fmt::format("Member {}", index++),
                                                             true, "ABCDE1234F", shape.first_year));
            if (shape.years > 0) test::fill_statement_book(member, shape);
            if (books.extra) books.extra(member);
            paths.push_back(member.path);
            if (books.members.size() == 1) book = std::make_unique<Book>(std::move(member));
        }
        if (!book) {
            book = std::make_unique<Book>(
                must(merge_books_with_rebuild("Family", paths, [](Book&) -> Status { return {}; }),
                     "merge"));
        }
        // Without this the comparison could pass for nothing: if the totals silently stopped
        // serving, both sides would come from the line passes.
        EXPECT_EQ(totals_serve(*book), books.totals_serve);
        check(*book);
    }
}

// Whole financial years (before, within and after the books, and several
// at once) and periods that start or end within a year, a single day, and
// periods that end before they start.
std::vector<std::pair<Date, Date>> periods() {
    std::vector<std::pair<Date, Date>> out;
    for (int year = 2017; year <= 2026; ++year) {
        const FinancialYear fy = financial_year_bounds(make_date(year, 4, 1));
        out.emplace_back(fy.start, fy.end);
    }
    out.emplace_back(make_date(2019, 4, 1), make_date(2022, 3, 31));
    out.emplace_back(make_date(2021, 7, 15), make_date(2022, 3, 31));
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 12, 31));
    out.emplace_back(make_date(2020, 9, 15), make_date(2022, 1, 10));
    // The first and the last day of a financial year, where a bound that is off by one would take
    // in or lose a neighbouring year.
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 4, 1));
    out.emplace_back(make_date(2022, 3, 31), make_date(2022, 3, 31));
    // The periods from here on end before they start. This one and the last begin on the first day
    // of a year and end on the last day of another, so each bound alone looks like that of whole
    // years.
    out.emplace_back(make_date(2021, 4, 1), make_date(2021, 3, 31));
    out.emplace_back(make_date(2022, 6, 1), make_date(2021, 6, 1));
    out.emplace_back(make_date(2022, 4, 1), make_date(2020, 3, 31));
    return out;
}

TEST(FastPathsEqual, StatementsFromYearTotalsMatchTheLinePasses) {
    for_each_book([](Book& book) {
        expect_in_step(book, "made");
        for (const auto& [from, to] : periods()) {
            SCOPED_TRACE(fmt::format("{} to {}", iso_date(from), iso_date(to)));
            const std::vector<std::string> fast = statements(book, from, to);
            EXPECT_EQ(fast, from_lines_only(book, [&] { return statements(book, from, to); }));
        }
    });
}

TEST(FastPathsEqual, OverflowingSumsFailAsTheLinePassesDo) {
    test::TempDataFolder data;
    Book book = test::make_book();
    add_overflowing_lines(book);
    EXPECT_FALSE(totals_serve(book));
    const FinancialYear fy = financial_year_bounds(make_date(2021, 6, 1));
    const std::vector<std::string> read = statements(book, fy.start, fy.end);
    // BANK up to the end of the year is one paisa over the range. The message is spelled out
    // because equality alone would also hold if both ways gave the same wrong figures.
    EXPECT_EQ(read[0], "error: integer overflow");
    EXPECT_EQ(read, from_lines_only(book, [&] { return statements(book, fy.start, fy.end); }));
}

// A line the statements cannot read as an integer amount keeps them on the
// line passes, through a refill too, until it goes.
TEST(FastPathsEqual, LinesOfOtherKindsKeepTheStatementsOnTheLinePasses) {
    test::TempDataFolder data;
    Book book = test::make_book(test::book_request("Odd", true, "ABCDE1234F", FY2019));
    test::fill_statement_book(book, test::StatementBookShape{FY2019, 2, 40, 5, 9});
    ASSERT_TRUE(totals_serve(book));
    const int64_t voucher = add_voucher(book, "2020-05-05");
    add_line(book, voucher, "BANK", 100);
    // last_insert_rowid() is the line that add_line has just written, so no other insert may come
    // between. 1.5 has no integer form, so SQLite keeps it as a real.
    run_sql(book.db, "UPDATE voucher_lines SET amount=1.5 WHERE id=last_insert_rowid()");
    EXPECT_FALSE(totals_serve(book));
    const FinancialYear fy = financial_year_bounds(make_date(2020, 5, 5));
    EXPECT_EQ(statements(book, fy.start, fy.end),
              from_lines_only(book, [&] { return statements(book, fy.start, fy.end); }));
    {
        // Committed, unlike the refill in expect_in_step, so the next check sees a refilled table
        // and not just what the triggers left.
        auto tx = must(book.db.begin(), "begin");
        ASSERT_TRUE(suspend_account_year_totals(book.db));
        ASSERT_TRUE(refill_account_year_totals(book.db));
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_FALSE(totals_serve(book));
    // The lines must go with their voucher here; while the real amount stayed, the totals would go
    // on not serving.
    run_sql(book.db, fmt::format("DELETE FROM vouchers WHERE id={}", voucher));
    EXPECT_TRUE(totals_serve(book));
    expect_in_step(book, "odd line deleted");
}

// A voucher posted, its lines changed, moved and re-dated, then deleted;
// lines of a missing voucher; and the book reopened after its totals were
// lost, as a book made before them is.
TEST(FastPathsEqual, YearTotalsFollowEveryWriter) {
    test::TempDataFolder data;
    // Held in an optional so that the book can be closed in the middle of the test. `book` refers
    // into it and must not be used after the reset.
    std::optional<Book> kept_open =
        test::make_book(test::book_request("Writers", true, "ABCDE1234F", FY2019));
    Book& book = *kept_open;
    test::fill_statement_book(book, test::StatementBookShape{FY2019, 2, 60, 5, 8});
    expect_in_step(book, "filled");

    const int64_t bank = must(find_account_id_by_code(book, "BANK"), "BANK");
    const int64_t cash = must(find_account_id_by_code(book, "CASH"), "CASH");
    const int64_t fees = must(find_account_id_by_code(book, "EXP_OTHER"), "EXP_OTHER");
    // The last day of the 2019 year, so that a change of one day to 2020-04-01 moves the lines
    // into another year row. The lines balance: 1250 - 1000 - 250 = 0.
    VoucherDraft draft{make_date(2020, 3, 31), "Journal", "by hand", "MANUAL", "", {}};
    draft.lines = {{"FNO", "", fees, 1250}, {"", "", bank, -1000}, {"", "", cash, -250}};
    const int64_t id = must(post_voucher(book, draft), "post");
    expect_in_step(book, "posted");

    const std::pair<std::string_view, std::string> writes[] = {
        {"amount changed", fmt::format("UPDATE voucher_lines SET amount=-900 WHERE voucher_id={} "
                                       "AND account_id={}",
                                       id, bank)},
        {"account and segment changed",
         fmt::format("UPDATE voucher_lines SET account_id={}, segment='CASH' WHERE voucher_id={} "
                     "AND account_id={}",
                     bank, id, cash)},
        {"memo changed", fmt::format("UPDATE voucher_lines SET memo='m' WHERE voucher_id={}", id)},
        {"line moved to another voucher",
         fmt::format("UPDATE voucher_lines SET voucher_id=(SELECT MIN(id) FROM vouchers) WHERE "
                     "id=(SELECT MAX(id) FROM voucher_lines WHERE voucher_id={})",
                     id)},
        {"re-dated into the next year",
         fmt::format("UPDATE vouchers SET date='2020-04-01' WHERE id={}", id)},
        {"re-dated within the year",
         fmt::format("UPDATE vouchers SET date='2021-03-31' WHERE id={}", id)},
        {"given a date that is none",
         fmt::format("UPDATE vouchers SET date='soon' WHERE id={}", id)},
        {"dated again", fmt::format("UPDATE vouchers SET date='2019-12-01' WHERE id={}", id)},
        {"given another id",
         fmt::format("PRAGMA foreign_keys=OFF; UPDATE vouchers SET id=id+100000 "
                     "WHERE id={}; PRAGMA foreign_keys=ON;",
                     id)},
        {"given its id back", fmt::format("PRAGMA foreign_keys=OFF; UPDATE vouchers SET id={0} "
                                          "WHERE id={0}+100000; PRAGMA foreign_keys=ON;",
                                          id)},
        {"deleted without its lines", fmt::format("PRAGMA foreign_keys=OFF; DELETE FROM vouchers "
                                                  "WHERE id={}; PRAGMA foreign_keys=ON;",
                                                  id)},
        {"written again under its lines",
         fmt::format("INSERT INTO vouchers(id,date,vtype,source) VALUES({},'2020-08-08','Journal',"
                     "'MANUAL')",
                     id)},
    };
    for (const auto& [what, sql] : writes) {
        run_sql(book.db, sql);
        expect_in_step(book, what);
    }
    ASSERT_TRUE(delete_manual_voucher(book, id));
    expect_in_step(book, "deleted");
    EXPECT_TRUE(totals_serve(book));

    // The replaced opening voucher: deleted and posted anew in one transaction.
    {
        auto tx = must(book.db.begin(), "begin");
        run_sql(book.db, "DELETE FROM vouchers WHERE vtype='Opening'");
        draft.date = FY2019;
        draft.vtype = "Opening";
        must(post_voucher(book, draft), "post opening");
        ASSERT_TRUE(tx.commit());
    }
    expect_in_step(book, "opening replaced");

    const fs::path path = book.path;
    const TotalsRows kept = stored_totals(book);
    kept_open.reset();
    {
        Database raw = test::open_raw(path);
        // SQLite drops the triggers of a table or view together with it, so the loop below need
        // not name any that hang on these two.
        run_sql(raw, "DROP TABLE account_year_totals; DROP VIEW account_year_deltas;");
        for (const char* trigger : {"line_insert", "line_delete", "line_update", "voucher_insert",
                                    "voucher_delete", "voucher_redate", "voucher_rekey"}) {
            run_sql(raw, fmt::format("DROP TRIGGER account_year_{}", trigger));
        }
    }
    Book reopened = test::reopen(path);
    expect_in_step(reopened, "reopened without its totals");
    EXPECT_EQ(stored_totals(reopened), kept);
}

// The rebuild writes its lines with the triggers dropped and sums them
// afresh before it commits; one that fails keeps the totals it found.
TEST(FastPathsEqual, YearTotalsFollowTheRebuild) {
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2025, 6, 30));
    Book book = test::make_book(test::five_year_book_request());
    test::write_five_year_book(book, test::FiveYearBookShape{1, 40, 300});
    test::add_manual_voucher(book, make_date(2021, 5, 3), 250000);
    expect_in_step(book, "written");
    ASSERT_TRUE(rebuild_books(book));
    expect_in_step(book, "rebuilt");
    EXPECT_TRUE(totals_serve(book));
    const TotalsRows rebuilt = stored_totals(book);
    // Keeps the checks from passing on an empty or nearly empty table.
    EXPECT_GT(rebuilt.size(), 10u);

    // The default stages with one swapped for a failure. The rebuild must then report it and leave
    // the totals equal to those of the rebuild before.
    RebuildStages stages = default_rebuild_stages();
    stages.warn_ledger_opening_mismatches = [](RebuildContext&) -> Status {
        return fail("stopped");
    };
    ASSERT_FALSE(rebuild_books_with_stages(book, stages));
    expect_in_step(book, "after a failed rebuild");
    EXPECT_EQ(stored_totals(book), rebuilt);

    const FinancialYear last = financial_year_bounds(make_date(2024, 4, 1));
    for (const auto& [from, to] :
         {std::pair{last.start, last.end}, std::pair{make_date(2022, 10, 1), last.end}}) {
        EXPECT_EQ(statements(book, from, to),
                  from_lines_only(book, [&] { return statements(book, from, to); }));
    }
}

}  // namespace
}  // namespace qm
