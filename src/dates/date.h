// Calendar dates and times with strftime-style formats, in the classic
// locale (English month names whatever the machine's locale), and the local
// date through one injectable clock.
//
// Supported conversion specifiers, for parsing and formatting:
//   %Y four-digit year   %y two-digit year (69-99 -> 19xx, 00-68 -> 20xx)
//   %m month 01-12        %d day 01-31        %e day, space padded
//   %b month abbreviation (Jan..Dec; parsing ignores letter case)
//   %B full month name    %H hour 00-23       %I hour 01-12   %p AM/PM
//   %M minute             %S second           %% a literal '%'
//   %a weekday abbreviation (Mon..Sun; when parsed it must match the date)
// Parsing reads the whole input; one-digit days, months and hours are
// accepted where the format has %d, %e, %m, %H or %I, while %Y takes exactly
// four digits and %y, %M and %S exactly two. %b and %B each accept the full
// month name or its abbreviation, in any letter case; %p accepts AM or PM in
// any letter case and applies to %I only. A blank in the format matches one
// or more blanks or tabs; any other character matches itself. The fields must
// make a real date and time (31 February is an error).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

using Date = std::chrono::year_month_day;

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const TimeOfDay&) const = default;
};

struct DateTime {
    Date date;
    TimeOfDay time;
    auto operator<=>(const DateTime&) const = default;
};

// Parses text as a date in the given format. The error names the text.
Result<Date> parse_date(std::string_view text, std::string_view format);
// Parses a date with a time; fields the format lacks are zero.
Result<DateTime> parse_date_time(std::string_view text, std::string_view format);
// Parses a time of day alone ("%H:%M:%S").
Result<TimeOfDay> parse_time(std::string_view text, std::string_view format);

// A UTC time in this computer's time zone (a leap second read as 59), and
// the local time now.
DateTime utc_to_local(const DateTime& utc);
DateTime local_now();

std::string format_date(Date date, std::string_view format);
std::string format_date_time(const DateTime& value, std::string_view format);

// The storage form of a date in the book: "%Y-%m-%d".
std::string iso_date(Date date);
// parse_date(text, "%Y-%m-%d") as an optional.
std::optional<Date> parse_iso_date(std::string_view text);

// The date of the given year, month and day, which the caller knows to be
// valid (e.g. not 31 February).
Date make_date(int year, unsigned month, unsigned day);
Date add_days(Date date, int days);
// Days from a to b (b - a).
int days_between(Date a, Date b);

// Financial years run 1 April to 31 March and are named by their start
// year: "FY 2024-25".
std::string financial_year_label(int start_year);

// The local calendar date. Tests replace the clock with set_today_for_testing.
Date today_local_date();
void set_today_for_testing(std::optional<Date> fixed);

// A broker's statement holds dates from FIRST_STATEMENT_DATE to a year after
// today (the same day next year; 28 February for 29 February): a line dated
// outside is damaged, never a real entry.
inline constexpr Date FIRST_STATEMENT_DATE{std::chrono::year{2000}, std::chrono::January,
                                           std::chrono::day{1}};
Date last_statement_date();
bool is_statement_date(Date date);
// "dated {dd Mon yyyy}, before 1 January 2000 or more than a year after today".
std::string statement_date_error(Date date);

}  // namespace qm
