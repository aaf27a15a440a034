/*
 * Reads and writes dates and times by strftime-like formats and adds day arithmetic,
 * financial-year labels, local time and the range check for statement dates. Reading has two
 * stages: read_fields walks text and format together through a Reader and fills a Fields, then
 * date_of and time_of check and combine what was found. Writing goes through append_formatted,
 * apart from a short cut for ISO dates. The one shared state is today_override, kept under
 * today_mutex, which replaces the clock for today_local_date and whatever builds on it.
 */
#include "dates/date.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <ctime>
#include <mutex>
#include <span>

namespace qm {

namespace {

using namespace std::chrono;

// The position is the month number less one, and the first three letters serve as the short form
// in both reading and writing.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first to match weekday::c_encoding, which counts it as 0.
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether text at pos begins with word, ignoring ASCII letter case.
bool match_word_at(std::string_view text, size_t pos, std::string_view word) {
    // pos must not lie beyond the end, or the unsigned difference wraps round; Reader keeps its
    // position within the text.
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (fold(text[pos + i]) != fold(word[i])) return false;
    }
    return true;
}

// The fields read so far; a field not in the format stays unset.
struct Fields {
    std::optional<int> year;
    std::optional<unsigned> month;
    std::optional<unsigned> day;
    std::optional<unsigned> weekday;  // 0 = Sunday
    // hour24 and hour12 are kept apart because time_of can only convert a 12-hour value once it
    // knows whether AM or PM was read, and that may come later in the text.
    std::optional<int> hour24;
    std::optional<int> hour12;
    std::optional<bool> pm;
    // Starts at zero, so a format without minutes or seconds reads as the full hour or minute.
    int minute = 0;
    int second = 0;
};

// A cursor over the text. A read that fails leaves the position where it was, and one that
// succeeds moves just past what it took. It holds a view, so the text must outlive it.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }

    // Reads between min_digits and max_digits ASCII digits, as many as there are.
    std::optional<int> number(size_t min_digits, size_t max_digits) {
        // Takes digits greedily: with one to two allowed, "112" gives 11 and leaves "2" for the
        // next field. Callers ask for at most four digits, so the value cannot overflow.
        size_t n = 0;
        int value = 0;
        while (n < max_digits && pos_ + n < text_.size() && is_digit(text_[pos_ + n])) {
            value = value * 10 + (text_[pos_ + n] - '0');
            ++n;
        }
        if (n < min_digits) return std::nullopt;
        pos_ += n;
        return value;
    }

    // Index of the longest name (full or three-letter) that the text holds here.
    std::optional<unsigned> name(std::span<const std::string_view> names) {
        // Full names go first: were the short form tried before them, "March" would match as "Mar"
        // and leave "ch" to spoil the rest of the format.
        for (size_t i = 0; i < names.size(); ++i) {
            if (match_word_at(text_, pos_, names[i])) {
                pos_ += names[i].size();
                return static_cast<unsigned>(i);
            }
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (match_word_at(text_, pos_, names[i].substr(0, 3))) {
                pos_ += 3;
                return static_cast<unsigned>(i);
            }
        }
        return std::nullopt;
    }

    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool blanks() {
        const size_t start = pos_;
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
        return pos_ > start;
    }

    bool peek_blank() const { return pos_ < text_.size() && is_blank(text_[pos_]); }

    std::optional<bool> am_pm() {
        if (match_word_at(text_, pos_, "AM")) {
            pos_ += 2;
            return false;
        }
        if (match_word_at(text_, pos_, "PM")) {
            pos_ += 2;
            return true;
        }
        return std::nullopt;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads text against format into fields; false when the text does not fit.
bool read_fields(std::string_view text, std::string_view format, Fields& f) {
    Reader in(text);
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A run of blanks in the format stands for one or more in the text: "%d %b" fits "5   Sep"
        // but not "5Sep".
        if (is_blank(c)) {
            while (i + 1 < format.size() && is_blank(format[i + 1])) ++i;
            if (!in.blanks()) return false;
            continue;
        }
        if (c != '%') {
            if (!in.literal(c)) return false;
            continue;
        }
        // A format that ends in a lone '%' fits no text.
        if (++i == format.size()) return false;
        switch (format[i]) {
            case 'Y': {
                const auto v = in.number(4, 4);
                if (!v) return false;
                f.year = *v;
                break;
            }
            case 'y': {
                const auto v = in.number(2, 2);
                if (!v) return false;
                // Two-digit years turn at 69: 68 is 2068 and 69 is 1969.
                f.year = *v < 69 ? 2000 + *v : 1900 + *v;
                break;
            }
            case 'm': {
                const auto v = in.number(1, 2);
                if (!v) return false;
                // Month and day are not range-checked here; a month 13 passes and is turned down
                // by date_of.
                f.month = static_cast<unsigned>(*v);
                break;
            }
            case 'e':
                // %e is padded with a blank on output (" 5"), so one leading space is accepted
                // before the digits are read as for %d.
                if (in.peek_blank()) in.literal(' ');
                [[fallthrough]];
            case 'd': {
                const auto v = in.number(1, 2);
                if (!v) return false;
                f.day = static_cast<unsigned>(*v);
                break;
            }
            case 'b':
            case 'B': {
                const auto v = in.name(MONTH_NAMES);
                if (!v) return false;
                f.month = *v + 1;
                break;
            }
            case 'a': {
                const auto v = in.name(WEEKDAY_NAMES);
                if (!v) return false;
                f.weekday = *v;
                break;
            }
            case 'H': {
                const auto v = in.number(1, 2);
                // number never gives a negative value, so the upper limit is the only one to test.
                if (!v || *v > 23) return false;
                f.hour24 = *v;
                break;
            }
            case 'I': {
                const auto v = in.number(1, 2);
                if (!v || *v < 1 || *v > 12) return false;
                f.hour12 = *v;
                break;
            }
            case 'p': {
                const auto v = in.am_pm();
                if (!v) return false;
                f.pm = *v;
                break;
            }
            case 'M': {
                const auto v = in.number(2, 2);
                if (!v || *v > 59) return false;
                f.minute = *v;
                break;
            }
            case 'S': {
                const auto v = in.number(2, 2);
                if (!v || *v > 59) return false;
                f.second = *v;
                break;
            }
            case '%':
                if (!in.literal('%')) return false;
                break;
            default:
                // An unknown specifier is a mistake in the caller's format.
                return false;
        }
    }
    // Text left over is a failure too: "2024-04-01x" does not fit "%Y-%m-%d".
    return in.at_end();
}

std::optional<Date> date_of(const Fields& f) {
    if (!f.year || !f.month || !f.day) return std::nullopt;
    const Date d{year{*f.year}, month{*f.month}, day{*f.day}};
    // The chrono types can hold dates that do not exist, such as 31 April; ok() is what turns them
    // away.
    if (!d.ok()) return std::nullopt;
    // A weekday in the text must agree with the date: 1 April 2024 is accepted with "Mon" and
    // refused with "Tue".
    if (f.weekday && weekday{sys_days{d}}.c_encoding() != *f.weekday) return std::nullopt;
    return d;
}

TimeOfDay time_of(const Fields& f) {
    TimeOfDay t;
    if (f.hour12) {
        // The first test of pm asks whether AM or PM was read at all, the inner one which. The
        // remainder sends 12 to 0, so 12 AM is hour 0, 12 PM is 12 and 1 PM is 13; with neither
        // marker the hour stays as written. A 12-hour value wins over a 24-hour one.
        t.hour = f.pm ? *f.hour12 % 12 + (*f.pm ? 12 : 0) : *f.hour12;
    } else if (f.hour24) {
        t.hour = *f.hour24;
    }
    t.minute = f.minute;
    t.second = f.second;
    return t;
}

// The offending text as the message quotes it: long inputs are cut (at a
// character boundary) so a whole report line never lands in a message.
std::string quoted(std::string_view text) {
    constexpr size_t LIMIT = 60;
    if (text.size() <= LIMIT) return fmt::format("'{}'", text);
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut would
    // split a character, so it moves back: a three-byte character starting at byte 59 moves the
    // cut from 60 to 59.
    size_t cut = LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("'{}...'", text.substr(0, cut));
}

// Appends value zero-padded to `width` digits, as fmt's "{:0N}" writes it;
// the common case, a value that fits, without fmt.
void append_padded(std::string& out, int value, int width) {
    // Ends as ten to the power of width, the first value that no longer fits: 100 for width 2.
    // Larger and negative values go to fmt, which writes them in full.
    int limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value < 0 || value >= limit) {
        out += fmt::format("{:0{}}", value, width);
        return;
    }
    // Four is the largest width passed in; a wider field needs a larger buffer.
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

void append_formatted(std::string& out, Date date, const TimeOfDay& time, std::string_view format) {
    const int y = static_cast<int>(date.year());
    const unsigned m = static_cast<unsigned>(date.month());
    const unsigned d = static_cast<unsigned>(date.day());
    for (size_t i = 0; i < format.size(); ++i) {
        // A '%' at the very end is copied as it stands. Writing never fails on a format, whereas
        // read_fields refuses one it does not know.
        if (format[i] != '%' || i + 1 == format.size()) {
            out.push_back(format[i]);
            continue;
        }
        const char conversion = format[++i];
        switch (conversion) {
            case 'Y':
                append_padded(out, y, 4);
                break;
            case 'y':
                // The remainder of a negative year is negative in C++; adding 100 brings it back
                // into range, so -5 gives 95.
                append_padded(out, ((y % 100) + 100) % 100, 2);
                break;
            case 'm':
                append_padded(out, static_cast<int>(m), 2);
                break;
            case 'd':
                append_padded(out, static_cast<int>(d), 2);
                break;
            case 'e':
                if (d < 10) {
                    out.push_back(' ');
                    out.push_back(static_cast<char>('0' + d));
                } else {
                    append_padded(out, static_cast<int>(d), 2);
                }
                break;
            case 'b':
                // m - 1 is unsigned, so a month of 0 wraps to a huge index and at() throws instead
                // of reading outside the table.
                out += MONTH_NAMES.at(m - 1).substr(0, 3);
                break;
            case 'B':
                out += MONTH_NAMES.at(m - 1);
                break;
            case 'a':
                out += WEEKDAY_NAMES.at(weekday{sys_days{date}}.c_encoding()).substr(0, 3);
                break;
            case 'H':
                append_padded(out, time.hour, 2);
                break;
            case 'I':
                // Maps 0 to 12, 12 to 12 and 13 to 1.
                append_padded(out, (time.hour + 11) % 12 + 1, 2);
                break;
            case 'p':
                out += time.hour < 12 ? "AM" : "PM";
                break;
            case 'M':
                append_padded(out, time.minute, 2);
                break;
            case 'S':
                append_padded(out, time.second, 2);
                break;
            case '%':
                out.push_back('%');
                break;
            default:
                out.push_back('%');
                out.push_back(conversion);
        }
    }
}

// Guards today_override; both its reader and its setter hold it.
std::mutex today_mutex;
std::optional<Date> today_override;

}  // namespace

Result<Date> parse_date(std::string_view text, std::string_view format) {
    // The storage form, read without the general reader; anything it does
    // not take (a short field, a date that does not exist) goes the general
    // way, which gives the same answer and the error text.
    if (format == "%Y-%m-%d" && text.size() == 10 && text[4] == '-' && text[7] == '-') {
        int digits[8];
        int n = 0;
        // Skips positions 4 and 7, whose hyphens were tested above.
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
            if (!is_digit(text[i])) break;
            digits[n++] = text[i] - '0';
        }
        // A break in the loop leaves the later digits unset, so they are read only when all eight
        // were found.
        if (n == 8) {
            const Date d{year{digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3]},
                         month{static_cast<unsigned>(digits[4] * 10 + digits[5])},
                         day{static_cast<unsigned>(digits[6] * 10 + digits[7])}};
            if (d.ok()) return d;
        }
    }
    // Text that does not fit and fields that form no date give the same message, so a caller
    // cannot tell the two apart by it.
    Fields f;
    if (!read_fields(text, format, f)) return fail(fmt::format("bad date {}", quoted(text)));
    const auto d = date_of(f);
    if (!d) return fail(fmt::format("bad date {}", quoted(text)));
    return *d;
}

Result<DateTime> parse_date_time(std::string_view text, std::string_view format) {
    Fields f;
    std::optional<Date> d;
    // Only the date part is required: year, month and day must all be in the format, while a
    // missing time reads as midnight.
    if (read_fields(text, format, f)) d = date_of(f);
    if (!d) return fail(fmt::format("bad date and time {}", quoted(text)));
    return DateTime{*d, time_of(f)};
}

Result<TimeOfDay> parse_time(std::string_view text, std::string_view format) {
    Fields f;
    if (!read_fields(text, format, f)) return fail(fmt::format("bad time {}", quoted(text)));
    // Date fields in the format are read but take no part in the result, and without an hour field
    // the hour is 0.
    return time_of(f);
}

std::string format_date(Date date, std::string_view format) {
    std::string out;
    // Time conversions in the format are written as midnight, "%H" as "00".
    append_formatted(out, date, TimeOfDay{}, format);
    return out;
}

std::string format_date_time(const DateTime& value, std::string_view format) {
    std::string out;
    append_formatted(out, value.date, value.time, format);
    return out;
}

std::string iso_date(Date date) {
    const int y = static_cast<int>(date.year());
    const unsigned m = static_cast<unsigned>(date.month());
    const unsigned d = static_cast<unsigned>(date.day());
    // The buffer below has room for exactly four, two and two digits; anything wider or negative
    // takes the general route.
    if (y < 0 || y > 9999 || m > 99 || d > 99) return format_date(date, "%Y-%m-%d");
    char text[10] = {static_cast<char>('0' + y / 1000),
                     static_cast<char>('0' + y / 100 % 10),
                     static_cast<char>('0' + y / 10 % 10),
                     static_cast<char>('0' + y % 10),
                     '-',
                     static_cast<char>('0' + m / 10),
                     static_cast<char>('0' + m % 10),
                     '-',
                     static_cast<char>('0' + d / 10),
                     static_cast<char>('0' + d % 10)};
    // The buffer has no terminating zero, so its length must be passed.
    return std::string(text, sizeof text);
}

// For callers that need no error text: a failed parse is simply no date.
std::optional<Date> parse_iso_date(std::string_view text) {
    auto d = parse_date(text, "%Y-%m-%d");
    if (!d) return std::nullopt;
    return *d;
}

Date make_date(int y, unsigned m, unsigned d) {
    const Date date{year{y}, month{m}, day{d}};
    // The caller must pass a date that exists; the assert tests this only in builds without
    // NDEBUG.
    assert(date.ok());
    return date;
}

// Counts in days since the epoch, so month and year ends take care of themselves: 31 March 2025
// plus 1 is 1 April 2025. A negative n goes back.
Date add_days(Date date, int n) { return Date{sys_days{date} + days{n}}; }

// Counts from a to b, so it is negative when b is the earlier date.
int days_between(Date a, Date b) { return static_cast<int>((sys_days{b} - sys_days{a}).count()); }

std::string financial_year_label(int start_year) {
    // The end year is cut to two digits: 2024 gives "FY 2024-25" and 1999 gives "FY 1999-00".
    return fmt::format("FY {}-{:02}", start_year, ((start_year + 1) % 100 + 100) % 100);
}

Date today_local_date() {
    {
        std::lock_guard lock(today_mutex);
        // Returns a copy while the lock is held; the clock is read only after the lock is
        // released.
        if (today_override) return *today_override;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0.
    return Date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                day{static_cast<unsigned>(local.tm_mday)}};
}

void set_today_for_testing(std::optional<Date> fixed) {
    std::lock_guard lock(today_mutex);
    // An empty value hands today_local_date back to the clock.
    today_override = fixed;
}

Date last_statement_date() {
    const Date today = today_local_date();
    Date next = today + std::chrono::years{1};
    // Adding a year to 29 February gives a date that does not exist, so the last day of that month
    // stands in: 29 February 2024 leads to 28 February 2025.
    if (!next.ok()) next = Date{next.year() / next.month() / std::chrono::last};
    return next;
}

bool is_statement_date(Date date) {
    // Both limits are included, and ok() comes first so that an impossible date is never compared.
    // statement_date_error puts these limits into words, so the two must change together.
    return date.ok() && date >= FIRST_STATEMENT_DATE && date <= last_statement_date();
}

std::string statement_date_error(Date date) {
    // Does not test the date itself; it is meant for one that is_statement_date has refused.
    return "dated " + format_date(date, "%d %b %Y") +
           ", before 1 January 2000 or more than a year after today";
}

DateTime utc_to_local(const DateTime& utc) {
    std::tm moment{};
    moment.tm_year = static_cast<int>(utc.date.year()) - 1900;
    moment.tm_mon = static_cast<int>(static_cast<unsigned>(utc.date.month())) - 1;
    moment.tm_mday = static_cast<int>(static_cast<unsigned>(utc.date.day()));
    moment.tm_hour = utc.time.hour;
    moment.tm_min = utc.time.minute;
    moment.tm_sec = utc.time.second;
    // timegm takes the fields as UTC, where mktime would take them as local time and lose the
    // offset. The date can change on the way: in a zone at +5:30, 20:00 becomes 01:30 on the next
    // day.
    const time_t seconds = timegm(&moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    // localtime_r may report second 60 for a leap second; it is held at 59, the highest that
    // read_fields accepts back.
    return DateTime{make_date(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday)),
                    TimeOfDay{local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)}};
}

DateTime local_now() {
    // Reads the clock directly, so a day fixed by set_today_for_testing has no effect here.
    const time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    return DateTime{make_date(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                              static_cast<unsigned>(local.tm_mday)),
                    TimeOfDay{local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)}};
}

}  // namespace qm
