/*
 * Keeps one index row per broker, client, report, segment and year, and works out from it what is
 * still to be fetched. Planning asks for each year which dates the index leaves open, and for
 * funds ledgers also whether the books already reach that end. Planning only reads: a period drops
 * out of later plans once record_download_check has stored it under the same key, segment "ALL"
 * included.
 */
#include "browser/download_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace qm {

namespace {

// On conflict, a bare column is the stored value and excluded the new one. A fetch from 1 April
// with 40 rows, then one from 1 July with 10, gives 50; fetching again from 1 April with 55 gives
// 55, not 105. ISO dates sort as text, so MAX picks the later day; IFNULL is needed because
// SQLite's two-argument MAX returns NULL if either side is NULL.
constexpr std::string_view RECORD_CHECK_SQL =
    "INSERT INTO download_checks(broker,client_code,report,segment,fy,rows,checked_on,covered_to)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)\n"
    "ON CONFLICT(broker,client_code,report,segment,fy) DO UPDATE SET\n"
    "rows = CASE WHEN ?9 THEN excluded.rows ELSE rows + excluded.rows END,\n"
    "checked_on = excluded.checked_on,\n"
    "covered_to = MAX(IFNULL(covered_to, ''), excluded.covered_to)";

constexpr std::string_view COVERED_TO_SQL =
    "SELECT covered_to FROM download_checks WHERE broker=?1 AND client_code=?2 AND report=?3 "
    "AND segment=?4 AND fy=?5";

constexpr std::string_view LEDGER_IN_BOOKS_SQL =
    "SELECT EXISTS(SELECT 1 FROM broker_ledger l JOIN broker_accounts ba ON "
    "ba.id=l.broker_account_id\n"
    "WHERE ba.broker=?1 AND ba.client_code=?2 AND l.date BETWEEN ?3 AND ?4)";

}  // namespace

Status record_download_check(Book& book, std::string_view broker, std::string_view client,
                             DownloadReport report, std::string_view segment,
                             const DownloadPeriod& period, int64_t rows, Date checked_on) {
    const bool from_year_start = period.from == fy_date_range(period.fy).first;
    auto done = book.db.execute(RECORD_CHECK_SQL, std::string(broker), std::string(client),
                                std::string(download_report_word(report)), std::string(segment),
                                static_cast<int64_t>(period.fy), rows, iso_date(checked_on),
                                iso_date(period.to), from_year_start);
    if (!done) return fail(done.error());
    return {};
}

Result<std::optional<DownloadPeriod>> period_left_to_download(Book& book, std::string_view broker,
                                                              std::string_view client,
                                                              DownloadReport report,
                                                              std::string_view segment, int32_t fy,
                                                              Date yesterday) {
    const auto [first, last] = fy_date_range(fy);
    const Date end = std::min(yesterday, last);
    auto covered = book.db.query_one<std::optional<std::string>>(
        COVERED_TO_SQL, std::string(broker), std::string(client),
        std::string(download_report_word(report)), std::string(segment), static_cast<int64_t>(fy));
    if (!covered) return fail(covered.error());
    Date start = first;
    // The outer optional is empty when the index has no row, the inner one when covered_to is
    // NULL. In both cases, and when the date doesn't parse, start stays on the year's first day
    // and the whole year is due again.
    if (*covered && **covered) {
        if (auto to = parse_iso_date(***covered)) start = std::max(add_days(*to, 1), first);
    }
    // Covered to 30 June 2024 with yesterday 15 September 2024 leaves 1 July to 15 September.
    // Covered to 31 March, start falls on 1 April, past the end, and nothing is left.
    if (end < start) return std::optional<DownloadPeriod>{};
    return std::optional<DownloadPeriod>(DownloadPeriod{start, end, fy});
}

Result<bool> ledger_lines_in_books(Book& book, std::string_view broker, std::string_view client,
                                   Date to, int32_t fy) {
    const Date last = fy_date_range(fy).second;
    // A whole year may have no entry on 31 March itself, so the search starts 31 days earlier, on
    // 29 February for a year ending in March 2024. A part year needs a line dated on its end day
    // or later in that year.
    const Date from = to == last ? add_days(last, -31) : to;
    auto found = book.db.query_one<bool>(LEDGER_IN_BOOKS_SQL, std::string(broker),
                                         std::string(client), iso_date(from), iso_date(last));
    if (!found) return fail(found.error());
    return found->value_or(false);
}

Result<DownloadPlan> plan_back_office_downloads(Book& book, std::string_view broker,
                                                std::string_view client, int32_t first_year,
                                                Date today) {
    const Date yesterday = add_days(today, -1);
    // Taken from yesterday, not today: on 1 April 2025 the last year planned is still 2024-25, as
    // the new one has no finished day.
    const int last_year = fy_start_year_of(yesterday);
    DownloadPlan plan;
    for (int year = first_year; year <= last_year; ++year) {
        auto trades = period_left_to_download(book, broker, client, DownloadReport::Tradebook,
                                              "ALL", year, yesterday);
        if (!trades) return fail(trades.error());
        if (*trades) plan.jobs.push_back({**trades, DownloadReport::Tradebook});

        auto ledger = period_left_to_download(book, broker, client, DownloadReport::Ledger, "ALL",
                                              year, yesterday);
        if (!ledger) return fail(ledger.error());
        if (!*ledger) continue;
        // Only ledgers are looked up in the books; trade books go by the index alone.
        auto in_books = ledger_lines_in_books(book, broker, client, (*ledger)->to, year);
        if (!in_books) return fail(in_books.error());
        if (*in_books) {
            plan.in_books.push_back({**ledger, DownloadReport::Ledger});
            plan.skipped.push_back(fmt::format(
                "{}: in the books", download_job_label(DownloadReport::Ledger, **ledger)));
        } else {
            plan.jobs.push_back({**ledger, DownloadReport::Ledger});
        }
    }
    return plan;
}

}  // namespace qm
