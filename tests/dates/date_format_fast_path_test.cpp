// Dates written digit by digit against the fmt formatting they replaced.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "dates/date.h"

namespace qm {
namespace {

using namespace std::chrono;

// The formatter as it was, kept as the reference.
std::string fmt_formatted(Date date, const TimeOfDay& time, std::string_view format) {
    static constexpr std::array<std::string_view, 12> MONTHS = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    static constexpr std::array<std::string_view, 7> WEEKDAYS = {
        "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    const int y = static_cast<int>(date.year());
    const unsigned m = static_cast<unsigned>(date.month());
    const unsigned d = static_cast<unsigned>(date.day());
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone % at the very end has no conversion after it and is written as itself.
        if (format[i] != '%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        const char conversion = format[++i];
        switch (conversion) {
            case 'Y':
                // The width of four counts the minus sign, so -1 gives -001, and longer years such
                // as 10000 are not cut.
                out += fmt::format("{:04}", y);
                break;
            case 'y':
                // The remainder of a negative year is negative in C++, so 100 is added before the
                // second remainder: -1 gives 99, 2024 gives 24.
                out += fmt::format("{:02}", ((y % 100) + 100) % 100);
                break;
            case 'm':
                out += fmt::format("{:02}", m);
                break;
            case 'd':
                out += fmt::format("{:02}", d);
                break;
            case 'e':
                out += fmt::format("{:>2}", d);
                break;
            case 'b':
                out += MONTHS.at(m - 1).substr(0, 3);
                break;
            case 'B':
                out += MONTHS.at(m - 1);
                break;
            case 'a':
                // sys_days counts on from the first of the month when the day is out of range, so
                // 31 February 2024 gets the weekday of 2 March, Sat, though %d still writes 31.
                out += WEEKDAYS.at(weekday{sys_days{date}}.c_encoding()).substr(0, 3);
                break;
            case 'H':
                out += fmt::format("{:02}", time.hour);
                break;
            case 'I':
                // Maps hours to 1 to 12: 0 gives 12, 12 stays 12 and 13 gives 1.
                out += fmt::format("{:02}", (time.hour + 11) % 12 + 1);
                break;
            case 'p':
                out += time.hour < 12 ? "AM" : "PM";
                break;
            case 'M':
                out += fmt::format("{:02}", time.minute);
                break;
            case 'S':
                out += fmt::format("{:02}", time.second);
                break;
            case '%':
                out.push_back('%');
                break;
            default:
                out.push_back('%');
                out.push_back(conversion);
        }
    }
    return out;
}

// The last format covers the odd cases together: an escaped %, an unknown conversion that is kept,
// and a % at the end. The year 2024 comes out as %2024%q%.
constexpr std::string_view FORMATS[] = {
    "%Y-%m-%d", "%d-%m-%Y", "%e %b %y", "%a %d %B %Y", "%d/%m/%y %H:%M:%S %I %p", "%%%Y%q%"};

// The trace is built by the reference, so a failure is labelled with the expected text and not
// with the output under test.
void expect_same(Date date, const TimeOfDay& time) {
    SCOPED_TRACE(fmt_formatted(date, time, "%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(iso_date(date), fmt_formatted(date, {}, "%Y-%m-%d"));
    for (std::string_view format : FORMATS) {
        EXPECT_EQ(format_date_time({date, time}, format), fmt_formatted(date, time, format));
    }
}

TEST(FastPathsEqual, DatesAreWrittenAsFmtWroteThem) {
    // Every day of 130 years, with the hours of a day going round.
    int n = 0;
    for (Date date = make_date(1950, 1, 1); date <= make_date(2080, 12, 31);
         date = add_days(date, 1), ++n) {
        // The clock fields come from the day counter, so day 25 is written with 01:25:55. As 7
        // shares no factor with 24, each weekday meets every hour.
        expect_same(date, {n % 24, n % 60, (n * 7) % 60});
    }
    // Years of any number of digits, negative ones among them.
    for (int y : {-32767, -1000, -999, -10, -1, 0, 1, 9, 99, 999, 1000, 9999, 10000, 32767}) {
        expect_same(Date{year{y}, month{1}, day{1}}, {});
        // With the years -32767 and 32767, these two dates reach both ends of what
        // std::chrono::year can hold.
        expect_same(Date{year{y}, month{12}, day{31}}, {23, 59, 59});
    }
    // Fields out of range still write as they did.
    expect_same(Date{year{2024}, month{2}, day{31}}, {99, 100, -1});
    // The third numeric format gives 00/12/24 -5:07:123 07 AM here: nothing is clamped, and a fast
    // path that assumes two digits would differ.
    expect_same(Date{year{2024}, month{12}, day{0}}, {-5, 7, 123});
    expect_same(Date{year{2024}, month{9}, day{200}}, {12, 0, 0});
}

TEST(FastPathsEqual, StorageDatesReadAsTheGeneralReaderReadsThem) {
    // parse_date_time runs the general reader on the same format.
    auto expect_same_reading = [](const std::string& text) {
        // The assertion below returns from this lambda only, so one mismatch does not stop the
        // texts that follow.
        SCOPED_TRACE(text);
        const auto fast = parse_date(text, "%Y-%m-%d");
        const auto general = parse_date_time(text, "%Y-%m-%d");
        // Both must agree on success first, or reading the date of the general result would not be
        // valid.
        ASSERT_EQ(fast.has_value(), general.has_value());
        if (fast) {
            EXPECT_EQ(*fast, general->date);
            EXPECT_EQ(general->time, TimeOfDay{});
        } else {
            // Only the message of parse_date is checked, as parse_date_time words its own
            // differently.
            EXPECT_EQ(fast.error(), "bad date '" + text + "'");
        }
    };
    // Months 0 and 13 and days 0 and 32 lie just outside the calendar, and the years include 1900
    // and 2100, which are not leap years, beside 2000, which is.
    for (int y : {0, 1, 1900, 1999, 2000, 2023, 2024, 2100, 9999}) {
        for (unsigned m = 0; m <= 13; ++m) {
            for (unsigned d = 0; d <= 32; ++d) {
                expect_same_reading(fmt::format("{:04}-{:02}-{:02}", y, m, d));
            }
        }
    }
    for (const char* text :
         {"2024-1-05", "2024-01-5", "2024-01-05 ", " 2024-01-05", "2024/01/05", "2024-0a-05",
          "2024-01-0x", "-024-01-05", "2024-01-051", "20240105", "2024-+1-05", ""}) {
        // Several of these have the same ten characters as a good date, so length alone cannot
        // turn them away. The test asks for agreement, not for a refusal of each text.
        expect_same_reading(text);
    }
}

}  // namespace
}  // namespace qm
