/*
 * Keeps a book's financial years, first day and PAN in step between the meta table and the open
 * Book. Writers send their text through execute_with_text_param and touch the Book only after the
 * database has accepted it, while readers treat a failure as nothing stored. Dates become
 * financial years in financial_year_bounds alone. The list of added years is one comma-separated
 * text, which add_financial_year reads, extends and rewrites as a whole.
 */
#include "db/book_settings.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "text/text.h"

namespace qm {

FinancialYear financial_year_bounds(Date date) {
    using namespace std::chrono;
    int start_year = static_cast<int>(date.year());
    // 2024-03-31 steps back to 2023 and gives 2023-04-01 to 2024-03-31; 2024-04-01 keeps 2024 as
    // its start year.
    if (date.month() <= March) --start_year;
    return {year{start_year} / April / 1, year{start_year + 1} / March / 31};
}

std::vector<Date> read_financial_years(Book& book) {
    std::vector<Date> years;
    auto value = book.db.query_one<std::string>("SELECT value FROM meta WHERE key='fys'");
    if (!value || !*value) return years;
    std::string_view rest = **value;
    while (true) {
        size_t comma = rest.find(',');
        // Without a further comma the length is npos and substr takes all that remains, so the
        // last piece is parsed before the loop ends.
        if (auto date = parse_iso_date(rest.substr(0, comma))) years.push_back(*date);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return years;
}

Status add_financial_year(Book& book, Date start) {
    std::vector<Date> years = read_financial_years(book);
    std::set<Date> sorted(years.begin(), years.end());
    // The year that holds the first day of the books is always listed.
    sorted.insert(start);
    // This uses books_from before it may be moved below: adding 2022-04-01 to books that begin on
    // 2023-04-01 stores "2022-04-01,2023-04-01".
    sorted.insert(financial_year_bounds(book.books_from).start);

    std::string joined;
    for (Date year : sorted) {
        if (!joined.empty()) joined += ',';
        joined += iso_date(year);
    }
    if (auto written = execute_with_text_param(
            book.db, "INSERT OR REPLACE INTO meta(key,value) VALUES('fys',?1)", joined);
        !written) {
        return written;
    }
    if (start < book.books_from) return set_books_from(book, start);
    return {};
}

std::vector<FinancialYear> financial_years_in_books(Book& book) {
    // Kept as year starts, so that a stored date other than 1 April cannot
    // list its year twice.
    std::set<Date> starts;
    for (Date added : read_financial_years(book)) starts.insert(financial_year_bounds(added).start);
    starts.insert(financial_year_bounds(book.books_from).start);

    if (auto st = book.db.prepare("SELECT DISTINCT substr(date,1,7) FROM vouchers")) {
        while (st->step()) {
            // Only text can be a month; anything else is skipped rather than
            // read, since a failed read would end the loop.
            if (st->column_type(0) != ColumnType::Text) continue;
            // The first of the month stands for every day in it, since financial years change only
            // at a month's start: "2024-02" becomes 2024-02-01 and lists the year from 2023-04-01.
            if (auto day = parse_iso_date(fmt::format("{}-01", st->column_text(0)))) {
                starts.insert(financial_year_bounds(*day).start);
            }
        }
    }

    std::vector<FinancialYear> years;
    years.reserve(starts.size());
    for (Date start : starts) years.push_back(financial_year_bounds(start));
    return years;
}

Status set_books_from(Book& book, Date date) {
    if (auto written = execute_with_text_param(
            book.db, "UPDATE meta SET value=?1 WHERE key='books_from'", iso_date(date));
        !written) {
        return written;
    }
    book.books_from = date;
    return {};
}

Status set_book_pan(Book& book, std::string_view pan) {
    std::string cleaned = to_upper_unicode(trim(pan));
    if (auto written = execute_with_text_param(
            book.db, "INSERT OR REPLACE INTO meta(key,value) VALUES('pan',?1)", cleaned);
        !written) {
        return written;
    }
    book.pan = std::move(cleaned);
    return {};
}

Status execute_with_text_param(Database& db, std::string_view sql, std::string_view value) {
    auto st = db.prepare(sql);
    if (!st) return fail(std::move(st).error());
    st->bind_all(value);
    return st->run();
}

}  // namespace qm
