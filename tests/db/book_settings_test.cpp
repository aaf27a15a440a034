/*
 * Checks how a book's settings are kept both as texts in the meta table and as fields of the open
 * Book, and that the two agree after a write that works and after one that fails. The fixture
 * makes a new book starting on 1 April 2023 for each test, and its helpers read and write meta
 * directly, past the functions under test, so that damaged values can be planted and stored texts
 * compared exactly. Failing writes are produced by triggers in the book's own database. The
 * financial year runs from 1 April to 31 March throughout.
 */
#include "db/book_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/book.h"
#include "db/vouchers.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using std::chrono::year;

Date ymd(int y, unsigned m, unsigned d) { return year{y} / m / d; }

class BookSettings : public ::testing::Test {
  protected:
    // The start date given here is the 2023-04-01 that the tests below expect in books_from and in
    // the year lists.
    void SetUp() override {
        book_.emplace(test::make_book(test::book_request("Settings", true, "", ymd(2023, 4, 1))));
    }

    Book& book() { return *book_; }

    // A failed query is recorded as a test failure and then returned as nullopt, the same value a
    // missing key gives. An empty stored text comes back as an empty string, not as nullopt.
    std::optional<std::string> meta(const std::string& key) {
        auto value = book().db.query_one<std::string>("SELECT value FROM meta WHERE key=?1", key);
        EXPECT_TRUE(value) << value.error();
        return value ? *value : std::nullopt;
    }

    void set_meta(const std::string& key, const std::string& value) {
        auto written =
            book().db.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", key, value);
        ASSERT_TRUE(written) << written.error();
    }

    // Makes every write of one meta key fail with "blocked".
    void block_meta_writes(const std::string& key) {
        // Both events are needed because a key may be written as a new row or as a change to an
        // existing one. The name of the key becomes part of the trigger name, so several keys can
        // be blocked in one test.
        for (const char* event : {"INSERT", "UPDATE"}) {
            auto made = book().db.exec("CREATE TRIGGER block_" + key + "_" + event + " BEFORE " +
                                       event + " ON meta WHEN new.key = '" + key +
                                       "' BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
            ASSERT_TRUE(made) << made.error();
        }
    }

    // Declared before the book, so the folder is set up first and outlives the book when the
    // fixture is destroyed.
    test::TempDataFolder data_;
    std::optional<Book> book_;
};

TEST_F(BookSettings, FinancialYearBoundsPutJanuaryToMarchInThePreviousYear) {
    struct Case {
        Date date;
        Date start;
        Date end;
    } cases[] = {
        {ymd(2024, 3, 31), ymd(2023, 4, 1), ymd(2024, 3, 31)},
        {ymd(2024, 4, 1), ymd(2024, 4, 1), ymd(2025, 3, 31)},
        {ymd(2024, 1, 15), ymd(2023, 4, 1), ymd(2024, 3, 31)},
        {ymd(2024, 12, 31), ymd(2024, 4, 1), ymd(2025, 3, 31)},
    };
    // The month decides: 31 March 2024 still belongs to the year that began on 1 April 2023, while
    // one day later a new year starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.date));
        EXPECT_EQ(financial_year_bounds(c.date), (FinancialYear{c.start, c.end}));
    }
}

TEST_F(BookSettings, ReadingTheYearsSkipsDamagedPiecesAndKeepsStoredOrder) {
    EXPECT_TRUE(read_financial_years(book()).empty());  // a new book has no 'fys'

    // Neither the word nor the empty piece between the two commas is a date, so two of the four
    // pieces remain, and 2023 stays ahead of 2022 because reading does not sort.
    set_meta("fys", "2023-04-01,garbage,,2022-04-01");
    EXPECT_EQ(read_financial_years(book()), (std::vector<Date>{ymd(2023, 4, 1), ymd(2022, 4, 1)}));

    set_meta("fys", "");
    EXPECT_TRUE(read_financial_years(book()).empty());
}

TEST_F(BookSettings, AddingYearsKeepsTheFirstYearListedAndMovesTheStartBack) {
    // No list is stored yet, so the year the book already starts with has to be written along with
    // the new one; otherwise 2023 would be missing from the list. The added year is earlier than
    // the start, so books_from moves back as well.
    ASSERT_TRUE(add_financial_year(book(), ymd(2022, 4, 1)));
    EXPECT_EQ(meta("fys"), "2022-04-01,2023-04-01");
    EXPECT_EQ(meta("books_from"), "2022-04-01");
    EXPECT_EQ(book().books_from, ymd(2022, 4, 1));

    // A later year extends the list but leaves the start where it is.
    ASSERT_TRUE(add_financial_year(book(), ymd(2024, 4, 1)));
    EXPECT_EQ(meta("fys"), "2022-04-01,2023-04-01,2024-04-01");
    EXPECT_EQ(book().books_from, ymd(2022, 4, 1));

    // Adding a year that is already listed succeeds and changes nothing.
    ASSERT_TRUE(add_financial_year(book(), ymd(2023, 4, 1)));
    EXPECT_EQ(meta("fys"), "2022-04-01,2023-04-01,2024-04-01");
    EXPECT_EQ(meta("books_from"), "2022-04-01");
}

TEST_F(BookSettings, YearsInBooksUniteAddedYearsTheFirstYearAndVoucherYears) {
    auto cash = book().db.query_one<int64_t>("SELECT id FROM accounts WHERE code='CASH'");
    auto bank = book().db.query_one<int64_t>("SELECT id FROM accounts WHERE code='BANK'");
    // Each lookup has two layers, the query's success and the presence of a row, so both are
    // tested before the ids are read with a double dereference.
    ASSERT_TRUE(cash && *cash && bank && *bank);
    // One date falls before April and one after, so two vouchers from the same calendar year must
    // produce two financial years.
    for (Date day : {ymd(2025, 2, 10), ymd(2025, 6, 1)}) {
        VoucherDraft draft{.date = day,
                           .vtype = "Journal",
                           .narration = "",
                           .source = "MANUAL",
                           .source_ref = "",
                           .lines = {{"", "", **cash, 100}, {"", "", **bank, -100}}};
        ASSERT_TRUE(post_voucher(book(), draft));
    }
    // A voucher whose date is not a date is passed over.
    ASSERT_TRUE(book().db.exec("INSERT INTO vouchers(date,vtype) VALUES('soon','Journal')"));

    // No voucher is dated in the first of these years; it is present because the book starts in
    // it.
    std::vector<FinancialYear> expected{
        {ymd(2023, 4, 1), ymd(2024, 3, 31)},
        {ymd(2024, 4, 1), ymd(2025, 3, 31)},  // through the voucher of February 2025
        {ymd(2025, 4, 1), ymd(2026, 3, 31)},
    };
    EXPECT_EQ(financial_years_in_books(book()), expected);

    // Added years join in; a year listed twice in any form appears once.
    set_meta("fys", "2021-04-01,garbage,2023-06-30");
    // The new year goes in front since the result is sorted by date. 2022-23 stays out because
    // gaps are not filled, and 2023-06-30 adds nothing, as it lies in the year from 1 April 2023.
    expected.insert(expected.begin(), {ymd(2021, 4, 1), ymd(2022, 3, 31)});
    EXPECT_EQ(financial_years_in_books(book()), expected);
}

TEST_F(BookSettings, PanIsStoredTrimmedInUpperCase) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"  abcpe1234f \t", "ABCPE1234F"},
        // Unicode blanks are trimmed and every letter is upper-cased, not
        // only ASCII ones (the shape is the caller's to check).
        {"\u00a0abcp\u00e91234f\u2003", "ABCP\u00c91234F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(set_book_pan(book(), c.typed));
        EXPECT_EQ(meta("pan"), c.stored);
        EXPECT_EQ(book().pan, c.stored);
    }
}

TEST_F(BookSettings, BookFieldsStayUnchangedWhenTheWriteFails) {
    // A value is stored before the triggers are set up, so there is an old PAN for the failed
    // write to leave in place.
    ASSERT_TRUE(set_book_pan(book(), "ABCPE1234F"));
    block_meta_writes("pan");
    block_meta_writes("books_from");

    auto pan = set_book_pan(book(), "zzzpz9999z");
    ASSERT_FALSE(pan);
    EXPECT_EQ(pan.error(), "blocked");
    EXPECT_EQ(book().pan, "ABCPE1234F");

    auto moved = set_books_from(book(), ymd(2020, 4, 1));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "blocked");
    EXPECT_EQ(book().books_from, ymd(2023, 4, 1));

    // The year list is written, but the start cannot move back to it.
    auto added = add_financial_year(book(), ymd(2021, 4, 1));
    // The list is written before the start date and is not undone when the second write fails. The
    // last check of this test finds 2021-04-01 in it.
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "blocked");
    EXPECT_EQ(book().books_from, ymd(2023, 4, 1));
    EXPECT_EQ(meta("books_from"), "2023-04-01");

    // When the year list itself cannot be written, nothing else changes.
    block_meta_writes("fys");
    auto refused = add_financial_year(book(), ymd(2019, 4, 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "blocked");
    // 2019 is absent, and 2021 is left from the earlier call that failed halfway.
    EXPECT_EQ(meta("fys"), "2021-04-01,2023-04-01");
}

TEST_F(BookSettings, TextParameterStatementsTakeExactlyOneParameter) {
    // The count has to match exactly in both directions: a second parameter is not quietly left as
    // NULL, and a text with no place to go is an error too.
    auto two = execute_with_text_param(book().db, "UPDATE meta SET value=?1 WHERE key=?2", "x");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), "the statement takes 2 parameters, 1 were given");

    auto none = execute_with_text_param(book().db, "UPDATE meta SET value='y' WHERE key='x'", "x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the statement takes 0 parameters, 1 were given");

    ASSERT_TRUE(
        execute_with_text_param(book().db, "INSERT INTO meta(key,value) VALUES('k',?1)", "v"));
    EXPECT_EQ(meta("k"), "v");
}

}  // namespace
}  // namespace qm
