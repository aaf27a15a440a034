// A statement's lines are dated from 1 January 2000 to a year after today;
// a line outside is refused naming it, before anything is stored, and the
// financial years of a period are bounded by the period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/book.h"
#include "db/book_settings.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"

namespace qm {
namespace {

using std::chrono::year;

// The Fyers ledger of April 2024 with one more movement, dated as given.
std::string fyers_april_ledger_with(std::string date) {
    std::vector<test::FyersLedgerLine> lines = test::fyers_ledger_sample_lines();
    test::FyersLedgerLine odd;
    odd.date = std::move(date);
    lines.insert(lines.begin() + 2, odd);
    return test::fyers_ledger_report(test::fyers_ledger_heading(), lines);
}

TEST(StatementDates, ALedgerOrTradeBookLineOutsideTheBoundsIsRefusedNamingItsLine) {
    test::TempDataFolder data;
    // Pinning today to 30 June 2025 makes 30 June 2026 the last day allowed, so the expected
    // results do not change with the date of the run.
    test::FixedToday today{year{2025} / 6 / 30};
    struct Case {
        const char* label;
        std::string path;
        std::string bytes;
        std::string error;  // empty: imported
    };
    // The cases of 1 July 2026 and 30 June 2026 stand on either side of the upper bound. The
    // Zerodha message counts fills, not lines of the file: the bad fill is the second one, hence
    // row 2, although a heading comes above it.
    const std::vector<Case> cases = {
        {"Fyers ledger dated 6997", "FYERS_ledger.csv", fyers_april_ledger_with("18 Apr 6997"),
         "line 8: dated 18 Apr 6997, before 1 January 2000 or more than a year after today"},
        {"Fyers ledger dated 1999", "FYERS_ledger.csv", fyers_april_ledger_with("31 Dec 1999"),
         "line 8: dated 31 Dec 1999, before 1 January 2000 or more than a year after today"},
        {"Fyers ledger a year and a day ahead", "FYERS_ledger.csv",
         fyers_april_ledger_with("01 Jul 2026"),
         "line 8: dated 01 Jul 2026, before 1 January 2000 or more than a year after today"},
        {"Zerodha trade book dated 6997", "tradebook-AB1234.csv",
         test::zerodha_tradebook_csv({{}, {.trade_date = "6997-04-18", .trade_id = "1002"}}),
         "row 2: dated 18 Apr 6997, before 1 January 2000 or more than a year after today"},
        {"Fyers ledger on the last day allowed", "FYERS_ledger.csv",
         fyers_april_ledger_with("30 Jun 2026"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new book for each case, so the counts below start from zero and a row can only come
        // from this file.
        Book book = test::make_book(test::book_request(c.label, false, "ABCPA1234F"));
        const auto outcome = import_broker_file(book, c.path, c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_GT(test::count_rows(book, "broker_ledger"), 0);
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        // Good lines come before the bad one in these files, so zero rows show that the dates are
        // checked before the first line is stored, not while storing.
        EXPECT_EQ(test::count_rows(book, "broker_ledger"), 0);
        EXPECT_EQ(test::count_rows(book, "tradebook"), 0);
        EXPECT_EQ(test::count_rows(book, "broker_accounts"), 0) << "nothing created either";
    }
}

TEST(StatementDates, TheFinancialYearsOfAPeriodAreThoseItSpans) {
    test::TempDataFolder data;
    test::FixedToday today{year{2025} / 6 / 30};
    Book book = test::make_book(test::book_request("Years", false, "", year{2023} / 4 / 1));
    // Reads the book again at each call, so the checks below see the years added in between.
    const auto held = [&] { return financial_years_in_books(book).size(); };
    ASSERT_EQ(held(), 1u);

    auto april = add_financial_years_for_period(
        book, DatePeriod{make_date(2024, 4, 1), make_date(2024, 4, 30)});
    ASSERT_TRUE(april) << april.error();
    // The result lists the years that were added, each by its first day, 1 April.
    EXPECT_EQ(*april, std::vector<Date>{make_date(2024, 4, 1)}) << "one year";
    EXPECT_EQ(held(), 2u);

    struct Case {
        Date first;
        Date last;
        const char* error;
    };
    // The first period would span 4974 financial years, from the one starting in 2024 to the one
    // starting in 6997, if its end were not checked. The last has both ends within the bounds but
    // in reverse order, and is refused with the same message.
    const std::vector<Case> refused = {
        {make_date(2024, 4, 1), make_date(6997, 4, 18),
         "the period 01 Apr 2024 to 18 Apr 6997 lies outside 1 January 2000 to a year after today"},
        {make_date(1999, 12, 31), make_date(2024, 4, 30),
         "the period 31 Dec 1999 to 30 Apr 2024 lies outside 1 January 2000 to a year after today"},
        {make_date(2024, 4, 30), make_date(2024, 4, 1),
         "the period 30 Apr 2024 to 01 Apr 2024 lies outside 1 January 2000 to a year after today"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(add_financial_years_for_period(book, DatePeriod{c.first, c.last}),
                  std::unexpected(std::string(c.error)));
        EXPECT_EQ(held(), 2u) << "no year added";
    }

    auto spanned = add_financial_years_for_period(
        book, DatePeriod{make_date(2021, 5, 1), make_date(2024, 4, 30)});
    ASSERT_TRUE(spanned) << spanned.error();
    // The period touches the years starting in April 2021, 2022, 2023 and 2024, since 1 May 2021
    // belongs to the first of them. The book already holds the last two, so only 2021 and 2022 are
    // returned and the count goes from 2 to 4. Years before the book's first one can be added too.
    EXPECT_EQ(*spanned, (std::vector<Date>{make_date(2021, 4, 1), make_date(2022, 4, 1)}));
    EXPECT_EQ(held(), 4u);
}

TEST(StatementDates, TheBoundsFollowTheClock) {
    // A year after 29 February 2024 has no such day, so the bound falls back to 28 February 2025
    // and does not run on into March.
    test::FixedToday leap{year{2024} / 2 / 29};
    EXPECT_EQ(last_statement_date(), make_date(2025, 2, 28));
    // Both ends of the range are allowed dates; the day after the last and the day before the
    // first are not.
    EXPECT_TRUE(is_statement_date(make_date(2000, 1, 1)));
    EXPECT_TRUE(is_statement_date(make_date(2025, 2, 28)));
    EXPECT_FALSE(is_statement_date(make_date(2025, 3, 1)));
    EXPECT_FALSE(is_statement_date(make_date(1999, 12, 31)));
}

}  // namespace
}  // namespace qm
