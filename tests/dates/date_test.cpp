/*
 * Pins down how dates and times are read, written and counted. Most tests run a table of texts and
 * formats through parse_date, parse_date_time or format_date_time, with a trace naming the row
 * that failed. Reading is strict: the whole text must match, the date must exist, and the error
 * quotes the text. Two tests change state shared by the whole process, the C locale and the fixed
 * value of today, and each puts it back before it ends.
 */
#include "dates/date.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qm {
namespace {

Date ymd(int y, unsigned m, unsigned d) { return make_date(y, m, d); }

TEST(Dates, ParsesEveryFormatInUse) {
    struct Case {
        std::string_view text, format;
        Date want;
    };
    // A day or month may have one digit when a separator follows, as in 1-4-2024, while
    // run-together formats rely on fixed widths: 110925 with %d%m%y splits into 11, 09 and 25.
    // Month names match in any case, so apr and APR both give April.
    const Case cases[] = {
        {"2024-03-31", "%Y-%m-%d", ymd(2024, 3, 31)},
        {"31-03-2024", "%d-%m-%Y", ymd(2024, 3, 31)},
        {"1-4-2024", "%d-%m-%Y", ymd(2024, 4, 1)},
        {"05 Apr 2024", "%d %b %Y", ymd(2024, 4, 5)},
        {"05/04/2024", "%d/%m/%Y", ymd(2024, 4, 5)},
        {"05.04.2024", "%d.%m.%Y", ymd(2024, 4, 5)},
        {"05APR2024", "%d%b%Y", ymd(2024, 4, 5)},
        {"05-apr-2024", "%d-%b-%Y", ymd(2024, 4, 5)},
        {"20240405", "%Y%m%d", ymd(2024, 4, 5)},
        {"110925", "%d%m%y", ymd(2025, 9, 11)},
        {"05Apr24", "%d%b%y", ymd(2024, 4, 5)},
        {"Apr 05, 2024", "%b %d, %Y", ymd(2024, 4, 5)},
        {"APR 25 2024", "%b %d %Y", ymd(2024, 4, 25)},
        {"5 JANUARY 2024", "%d %B %Y", ymd(2024, 1, 5)},
        // %b and %B each take the full name or the abbreviation.
        {"5 September 2024", "%d %b %Y", ymd(2024, 9, 5)},
        {"5 Sep 2024", "%d %B %Y", ymd(2024, 9, 5)},
        {" 5 Jan 2024", "%e %b %Y", ymd(2024, 1, 5)},
        {"15 Jan 2024", "%e %b %Y", ymd(2024, 1, 15)},
        {"Mon 02 Jun 2025", "%a %d %b %Y", ymd(2025, 6, 2)},
        {"100% 2024-01-02", "100%% %Y-%m-%d", ymd(2024, 1, 2)},
        // One blank in the format matches a run of blanks and tabs.
        {"05  Apr\t2024", "%d %b %Y", ymd(2024, 4, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " with " + std::string(c.format));
        const auto got = parse_date(c.text, c.format);
        // Ends the test on a failed read, because the next line dereferences the result.
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(Dates, RejectsBadInputAndNamesIt) {
    struct Case {
        std::string_view text, format;
    };
    // Beyond the rows marked below, Sept is neither the abbreviation nor the full name, and 110925
    // with %d%m%Y leaves only 25 where four digits are wanted.
    const Case cases[] = {
        {"31-02-2024", "%d-%m-%Y"},  // no 31 February
        {"29-02-2023", "%d-%m-%Y"},  // not a leap year
        {"29-02-1900", "%d-%m-%Y"},  // century, not a leap year
        {"00-01-2024", "%d-%m-%Y"},
        {"01-13-2024", "%d-%m-%Y"},
        {"01-01-24", "%d-%m-%Y"},     // %Y wants four digits
        {"01-01-02024", "%d-%m-%Y"},  // ... and no more
        {"2024-01-01 ", "%Y-%m-%d"},  // the whole input is read
        {" 2024-01-01", "%Y-%m-%d"},
        {"2024/01/01", "%Y-%m-%d"},
        {"2024-01-01x", "%Y-%m-%d"},
        {"", "%Y-%m-%d"},
        {"05 Sept 2024", "%d %b %Y"},
        {"05Apr2024", "%d %b %Y"},           // a format blank needs at least one blank
        {"5-4-2024", "%d %b"},               // format without a year
        {"Tue 02 Jun 2025", "%a %d %b %Y"},  // weekday does not match
        {"2024-01-01", "%Y-%m-%d %Q"},       // unknown specifier
        {"110925", "%d%m%Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " with " + std::string(c.format));
        const auto got = parse_date(c.text, c.format);
        ASSERT_FALSE(got.has_value());
        // A bad format gives the same message as a bad text, so the format is never mentioned in
        // it.
        EXPECT_EQ(got.error(), "bad date '" + std::string(c.text) + "'");
    }
    // Both days are tried in a leap year, where February has 29 days but not 30.
    EXPECT_FALSE(parse_iso_date("2024-02-30").has_value());
    EXPECT_EQ(parse_iso_date("2024-02-29"), ymd(2024, 2, 29));
}

TEST(Dates, LongBadTextIsCutInTheMessage) {
    // The text is 101 bytes long, and the rupee sign takes three of them in UTF-8, right after the
    // 58 x's. A cut after 59 or 60 bytes would leave part of a character and make the message
    // invalid UTF-8.
    const std::string text = std::string(58, 'x') + "\xE2\x82\xB9" + std::string(40, 'y');
    const auto got = parse_date(text, "%Y-%m-%d");
    ASSERT_FALSE(got.has_value());
    // The cut falls before the rupee sign rather than inside it.
    EXPECT_EQ(got.error(), "bad date '" + std::string(58, 'x') + "...'");
}

TEST(Dates, TwoDigitYearPivot) {
    struct Case {
        std::string_view text;
        int year;
    };
    // The years 00 to 68 belong to the 2000s and 69 to 99 to the 1900s, so the rows sit on both
    // sides of the change: 68 gives 2068 and 69 gives 1969.
    const Case cases[] = {
        {"010100", 2000}, {"010168", 2068}, {"010169", 1969}, {"010199", 1999}, {"290224", 2024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto got = parse_date(c.text, "%d%m%y");
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(static_cast<int>(got->year()), c.year);
    }
    // The day is checked against the full year, so 29 February passes for 24 above and fails for
    // 23.
    EXPECT_FALSE(parse_date("290223", "%d%m%y").has_value());
    // Five digits leave a single 1 for %y after day and month have taken two each.
    EXPECT_FALSE(parse_date("01011", "%d%m%y").has_value());
}

TEST(Dates, ParsesTimes) {
    struct Case {
        std::string_view text, format;
        Date date;
        TimeOfDay time;
    };
    // On the 12-hour clock 12 am becomes hour 0, 12 PM stays 12 and 3 pm becomes 15. Parts of the
    // time that the format does not ask for are zero, down to the last row, which has no time at
    // all.
    const Case cases[] = {
        {"15 Jan 2024, 09:15:02 AM", "%d %b %Y, %I:%M:%S %p", ymd(2024, 1, 15), {9, 15, 2}},
        {"15 Jan 2024, 12:00:00 am", "%d %b %Y, %I:%M:%S %p", ymd(2024, 1, 15), {0, 0, 0}},
        {"15 Jan 2024, 12:30:00 PM", "%d %b %Y, %I:%M:%S %p", ymd(2024, 1, 15), {12, 30, 0}},
        {"15 Jan 2024, 3:05:59 pm", "%d %b %Y, %I:%M:%S %p", ymd(2024, 1, 15), {15, 5, 59}},
        {"2024-01-15 23:59:59", "%Y-%m-%d %H:%M:%S", ymd(2024, 1, 15), {23, 59, 59}},
        {"2024-01-15 091502", "%Y-%m-%d %H%M%S", ymd(2024, 1, 15), {9, 15, 2}},
        {"20240115-7:05:00", "%Y%m%d-%H:%M:%S", ymd(2024, 1, 15), {7, 5, 0}},
        {"15 Jan 2024, 09:15", "%d %b %Y, %H:%M", ymd(2024, 1, 15), {9, 15, 0}},
        {"2024-01-15", "%Y-%m-%d", ymd(2024, 1, 15), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto got = parse_date_time(c.text, c.format);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->date, c.date);
        EXPECT_EQ(got->time, c.time);
    }
    // Each text breaks one rule: hour 24, minute 60, second 60, a minute of one digit, and a date
    // that does not exist. An hour may have one digit, as 7:05:00 shows above.
    const std::string_view bad[] = {"2024-01-15 24:00:00", "2024-01-15 10:60:00",
                                    "2024-01-15 10:00:60", "2024-01-15 10:0:00",
                                    "2024-02-30 10:00:00"};
    for (std::string_view text : bad) {
        SCOPED_TRACE(std::string(text));
        const auto got = parse_date_time(text, "%Y-%m-%d %H:%M:%S");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), "bad date and time '" + std::string(text) + "'");
    }
    EXPECT_FALSE(parse_date_time("13:00 PM 2024-01-15", "%I:%M %p %Y-%m-%d").has_value());
    EXPECT_FALSE(parse_date_time("00:00 AM 2024-01-15", "%I:%M %p %Y-%m-%d").has_value());

    EXPECT_EQ(parse_time("09:15:02", "%H:%M:%S"), (TimeOfDay{9, 15, 2}));
    EXPECT_EQ(parse_time("9:15 PM", "%I:%M %p"), (TimeOfDay{21, 15, 0}));
    // The dot does not match the colon in the format. parse_time has its own wording, without the
    // word date.
    const auto bad_time = parse_time("9.15", "%H:%M");
    ASSERT_FALSE(bad_time.has_value());
    EXPECT_EQ(bad_time.error(), "bad time '9.15'");
}

TEST(Dates, Formats) {
    // The three values cover the edges of formatting: one-digit fields that need a leading zero,
    // 12:00 that must be PM, and 00:30 that must be written as 12:30 AM.
    const DateTime morning{ymd(2025, 6, 2), {9, 5, 7}};
    const DateTime noon{ymd(2005, 9, 11), {12, 0, 0}};
    const DateTime midnight{ymd(2024, 12, 31), {0, 30, 0}};
    struct Case {
        DateTime value;
        std::string_view format, want;
    };
    const Case cases[] = {
        {morning, "%Y-%m-%d", "2025-06-02"},
        {morning, "%d %b %Y", "02 Jun 2025"},
        {morning, "%d-%m-%Y", "02-06-2025"},
        {morning, "%d%m%y", "020625"},
        {morning, "%B %Y", "June 2025"},
        {morning, "%a %d %b %Y", "Mon 02 Jun 2025"},
        {morning, "%e %b", " 2 Jun"},
        {morning, "%d %b %Y, %H:%M", "02 Jun 2025, 09:05"},
        {morning, "%H:%M:%S", "09:05:07"},
        {morning, "%I:%M %p", "09:05 AM"},
        {noon, "%I:%M %p", "12:00 PM"},
        {noon, "%d%m%y", "110905"},
        {midnight, "%I:%M:%S %p", "12:30:00 AM"},
        {midnight, "%Y%m%d-%H%M%S", "20241231-003000"},
        {midnight, "100%% %b %y", "100% Dec 24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format));
        EXPECT_EQ(format_date_time(c.value, c.format), c.want);
    }
    // A plain date has no time, so the time conversions write zeros instead of failing.
    EXPECT_EQ(format_date(ymd(2024, 2, 29), "%d %b %Y, %H:%M"), "29 Feb 2024, 00:00");
    // Years below 1000 are filled to four digits, which keeps ISO dates in order when sorted as
    // text.
    EXPECT_EQ(iso_date(ymd(999, 1, 2)), "0999-01-02");
}

TEST(Dates, MonthNamesAreEnglishWhateverTheLocale) {
    // Switch to any other installed locale; names must not follow it.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because later setlocale calls may overwrite the string that the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "hi_IN.UTF-8", "C.UTF-8"}) {
        // setlocale returns null and changes nothing when a locale is not installed, so the loop
        // stops at the first that works. If none does, the checks run under the locale already
        // set.
        if (std::setlocale(LC_ALL, name)) break;
    }
    EXPECT_EQ(format_date(ymd(2024, 3, 5), "%d %b %Y %B %a"), "05 Mar 2024 March Tue");
    EXPECT_EQ(parse_date("05 Mar 2024", "%d %b %Y"), ymd(2024, 3, 5));
    // The checks above are EXPECT and not ASSERT, so a failure still reaches this line and later
    // tests do not inherit the changed locale.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Dates, CalendarArithmeticAcrossLeapDays) {
    EXPECT_EQ(add_days(ymd(2024, 2, 28), 1), ymd(2024, 2, 29));
    EXPECT_EQ(add_days(ymd(2023, 2, 28), 1), ymd(2023, 3, 1));
    EXPECT_EQ(add_days(ymd(2024, 3, 1), -1), ymd(2024, 2, 29));
    EXPECT_EQ(add_days(ymd(2024, 12, 31), 1), ymd(2025, 1, 1));
    // Only one end is counted, so the span from 1 January 2024 to 1 January 2025 is the 366 days
    // of the leap year. The sign turns negative when the second date is the earlier one.
    EXPECT_EQ(days_between(ymd(2024, 1, 1), ymd(2025, 1, 1)), 366);
    EXPECT_EQ(days_between(ymd(2025, 1, 1), ymd(2024, 1, 1)), -366);
    // The year 2000 divides by 400 and is a leap year, so 29 February lies between the two dates;
    // without it the answer would be 1.
    EXPECT_EQ(days_between(ymd(2000, 2, 28), ymd(2000, 3, 1)), 2);
}

TEST(Dates, FinancialYearLabel) {
    // The argument is the year in which the financial year starts. The second part is the last two
    // digits of the next year, always two of them: 1999 gives 00 and 2008 gives 09.
    EXPECT_EQ(financial_year_label(2024), "FY 2024-25");
    EXPECT_EQ(financial_year_label(1999), "FY 1999-00");
    EXPECT_EQ(financial_year_label(2008), "FY 2008-09");
}

TEST(Dates, TodayCanBeFixed) {
    // The fixed date outlives this call and would be seen by later tests in the same process, so
    // nullopt below must clear it.
    set_today_for_testing(ymd(2024, 3, 31));
    EXPECT_EQ(today_local_date(), ymd(2024, 3, 31));
    set_today_for_testing(std::nullopt);
    // The real date differs from run to run, so the check asks only for a valid one.
    EXPECT_TRUE(today_local_date().ok());
}

}  // namespace
}  // namespace qm
