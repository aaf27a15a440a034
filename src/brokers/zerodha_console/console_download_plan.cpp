/*
 * Works out which Console reports are still worth fetching by weighing the download index, the
 * trades and ledger lines held in the book, and Console's own counts against each other. The
 * survey plan comes first and names the periods to count; those counts are then the input of the
 * download plan. There, a pass over the segments settles the trade books and gathers the years
 * with trades, and a second pass over the years settles the funds statements. A failed query ends
 * planning with its error, so no partial plan is returned.
 */
#include "brokers/zerodha_console/console_download_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "browser/download_index.h"

namespace qm {

namespace {

constexpr std::string_view BROKER = "ZERODHA";

// Both counts take the accounts of the client and of its old commodity
// account ("-COM").
constexpr std::string_view TRADEBOOK_ROWS_SQL =
    "SELECT COUNT(*) FROM tradebook WHERE broker_account_id IN (SELECT id FROM broker_accounts "
    "WHERE broker=?1 AND (client_code=?2 OR client_code=?2||'-COM'))\n"
    "AND segment=?3 AND off_market=?4 AND trade_date BETWEEN ?5 AND ?6";

// The period is matched on the note's date, not on the trade's own row. Nothing here tells
// off-market trades apart, so the caller must leave this query out for an off-market segment: EQ
// and EQX both map to cash and would count the same trades.
constexpr std::string_view CONTRACT_NOTE_TRADES_SQL =
    "SELECT COUNT(*) FROM trades t JOIN contract_notes c ON c.id=t.cn_id\n"
    "WHERE c.broker_account_id IN (SELECT id FROM broker_accounts WHERE broker=?1 AND "
    "(client_code=?2 OR client_code=?2||'-COM')) AND t.segment=?3 AND c.trade_date BETWEEN ?4 "
    "AND ?5";

// A year the index fully covers is left out of the survey, so its trades can be missing from the
// counts; this query brings such years back.
constexpr std::string_view CHECKED_TRADE_YEARS_SQL =
    "SELECT fy FROM download_checks WHERE broker=?1 AND client_code=?2 AND report='TRADEBOOK' "
    "AND segment=?3 AND rows>0";

// Only years before the one being planned are read, so a year's own empty check cannot mark its
// account as ended.
constexpr std::string_view EMPTY_COMMODITY_LEDGERS_SQL =
    "SELECT fy, covered_to FROM download_checks WHERE broker=?1 AND client_code=?2 AND "
    "report='LEDGER' AND segment='COM'\n"
    "AND rows=0 AND fy<?3";

// The segment's years with trades: counted by Console, recorded with rows
// in the index, or held by the book.
Result<std::set<int32_t>> trade_years(Book& book, std::string_view client,
                                      const ConsoleSegment& segment, const ConsoleCounts& counts,
                                      int32_t last_year) {
    // The set is ordered, and plan_console_downloads relies on that to read the earliest year from
    // its beginning.
    std::set<int32_t> years;
    if (auto found = counts.find(std::string(segment.code)); found != counts.end()) {
        for (const auto& [year, count] : found->second) {
            // A counted zero must stay out, or a year without trades could start the funds
            // statements too early.
            if (count > 0) years.insert(year);
        }
    }
    auto checked = book.db.query_all<int64_t>(CHECKED_TRADE_YEARS_SQL, std::string(BROKER),
                                              std::string(client), std::string(segment.code));
    if (!checked) return fail(checked.error());
    for (int64_t year : *checked) years.insert(static_cast<int32_t>(year));
    // The book is asked last and only about years still unknown, which spares its count queries
    // for the rest. It adds years with trades that the counts and the index do not show.
    for (int32_t year = CONSOLE_FIRST_YEAR; year <= last_year; ++year) {
        if (years.contains(year)) continue;
        const auto [first, last] = fy_date_range(year);
        auto held = count_console_trades_in_books(book, client, segment, first, last);
        if (!held) return fail(held.error());
        if (*held > 0) years.insert(year);
    }
    return years;
}

// Step 1d for one surveyed segment.
Status plan_console_trade_books(Book& book, std::string_view client, const ConsoleSegment& segment,
                                const std::map<int32_t, uint64_t>& counted, int32_t last_year,
                                Date yesterday, ConsoleDownloadPlan& plan) {
    for (int32_t year = CONSOLE_FIRST_YEAR; year <= last_year; ++year) {
        auto left = period_left_to_download(book, BROKER, client, DownloadReport::Tradebook,
                                            segment.code, year, yesterday);
        if (!left) return fail(left.error());
        if (!*left) continue;
        const DownloadPeriod& period = **left;
        const std::string label =
            console_job_label(DownloadReport::Tradebook, segment.code, period);
        const auto found = counted.find(year);
        // This function runs only for surveyed segments, so a year missing from the map means no
        // trades rather than not counted.
        const uint64_t n = found == counted.end() ? 0 : found->second;
        // A period without trades still gets an in-books entry with 0 rows, so that it can be
        // recorded as checked instead of staying open.
        if (n == 0) {
            plan.in_books.push_back(
                {std::string(segment.code), 0, period, DownloadReport::Tradebook});
            plan.skipped.push_back(fmt::format("{}: no trades", label));
            continue;
        }
        auto held = count_console_trades_in_books(book, client, segment, period.from, period.to);
        if (!held) return fail(held.error());
        // A heat-map count is per trade and can be compared; the other
        // segments' counts only say that there were trades.
        const bool in_books = segment.heat_map ? *held >= n : *held > 0;
        // With a heat map, 250 counted and 240 held leaves a job expecting 250, while 250 or more
        // held settles the period. Without one, a single held trade settles it, whatever n is.
        if (in_books) {
            plan.in_books.push_back(
                {std::string(segment.code), n, period, DownloadReport::Tradebook});
            plan.skipped.push_back(
                fmt::format("{}: in the books ({} of {} trades)", label, *held, n));
        } else {
            plan.jobs.push_back({segment.heat_map ? std::optional<uint64_t>(n) : std::nullopt,
                                 std::string(segment.code), period, DownloadReport::Tradebook});
        }
    }
    return {};
}

}  // namespace

Result<std::vector<ConsoleSurveyItem>> plan_console_survey(Book& book, std::string_view client,
                                                           Date today) {
    // Planning stops at yesterday, so a new financial year joins on its second day: with today
    // 2024-04-01, yesterday is 2024-03-31 and the last year is 2023.
    const Date yesterday = add_days(today, -1);
    const int32_t last_year = fy_start_year_of(yesterday);
    std::vector<ConsoleSurveyItem> items;
    for (const ConsoleSegment& segment : console_segments()) {
        ConsoleSurveyItem item{std::string(segment.code), {}};
        for (int32_t year = CONSOLE_FIRST_YEAR; year <= last_year; ++year) {
            auto left = period_left_to_download(book, BROKER, client, DownloadReport::Tradebook,
                                                segment.code, year, yesterday);
            if (!left) return fail(left.error());
            if (*left) item.periods.push_back(**left);
        }
        if (!item.periods.empty()) items.push_back(std::move(item));
    }
    return items;
}

Result<uint64_t> count_console_trades_in_books(Book& book, std::string_view client,
                                               const ConsoleSegment& segment, Date from, Date to) {
    // Console segments can share one book segment, as EQ and EQX share cash; the off-market flag
    // is what keeps their trade-book rows apart.
    const std::string books_segment(segment_code(segment.books_segment));
    auto rows =
        book.db.query_one<int64_t>(TRADEBOOK_ROWS_SQL, std::string(BROKER), std::string(client),
                                   books_segment, segment.off_market, iso_date(from), iso_date(to));
    if (!rows) return fail(rows.error());
    int64_t total = rows->value_or(0);
    if (!segment.off_market) {
        auto trades = book.db.query_one<int64_t>(CONTRACT_NOTE_TRADES_SQL, std::string(BROKER),
                                                 std::string(client), books_segment, iso_date(from),
                                                 iso_date(to));
        if (!trades) return fail(trades.error());
        total += trades->value_or(0);
    }
    // The clamp comes before the cast because a negative total would turn into a huge unsigned
    // count.
    return static_cast<uint64_t>(std::max<int64_t>(total, 0));
}

// Two client codes are in play: the index is asked under context.client, the book under
// ledger_client. For COM they differ, as the ledger lines are looked up under the client code plus
// "-COM".
Status plan_console_ledger(ConsolePlanContext& context, std::string_view segment,
                           std::string_view ledger_client) {
    auto left =
        period_left_to_download(context.book, BROKER, context.client, DownloadReport::Ledger,
                                segment, context.year, context.yesterday);
    if (!left) return fail(left.error());
    if (!*left) return {};
    const DownloadPeriod& period = **left;
    auto in_books =
        ledger_lines_in_books(context.book, BROKER, ledger_client, period.to, context.year);
    if (!in_books) return fail(in_books.error());
    if (*in_books) {
        context.plan.in_books.push_back({std::string(segment), 0, period, DownloadReport::Ledger});
        context.plan.skipped.push_back(fmt::format(
            "{}: in the books", console_job_label(DownloadReport::Ledger, segment, period)));
    } else {
        context.plan.jobs.push_back(
            {std::nullopt, std::string(segment), period, DownloadReport::Ledger});
    }
    return {};
}

bool commodity_account_ended(const std::vector<CheckedLedgerRow>& checked,
                             const std::set<int32_t>& commodity_years) {
    for (const CheckedLedgerRow& row : checked) {
        // An empty statement counts only for a year with commodity trades. For 2020 in that set,
        // coverage to 2021-03-31 ends the account, while coverage to 2021-03-30 does not. A
        // missing or unreadable date proves nothing and is passed over.
        if (!commodity_years.contains(row.fy) || !row.covered_to) continue;
        const auto covered = parse_iso_date(*row.covered_to);
        if (covered && *covered >= fy_date_range(row.fy).second) return true;
    }
    return false;
}

Result<ConsoleDownloadPlan> plan_console_downloads(Book& book, std::string_view client,
                                                   const ConsoleCounts& counts, Date today) {
    const Date yesterday = add_days(today, -1);
    const int32_t last_year = fy_start_year_of(yesterday);
    ConsoleDownloadPlan plan;

    // Both are filled by the segment pass and must be complete before the funds statements are
    // planned: the first year is the minimum over all segments, so EQ from 2019 and FO from 2018
    // give 2018.
    std::optional<int32_t> first_funds_year;
    std::set<int32_t> commodity_years;
    for (const ConsoleSegment& segment : console_segments()) {
        auto years = trade_years(book, client, segment, counts, last_year);
        if (!years) return fail(years.error());
        if (!years->empty()) {
            first_funds_year =
                std::min(first_funds_year.value_or(*years->begin()), *years->begin());
        }
        if (segment.code == "COM") commodity_years = *years;

        // The segment's years were taken in above, so even an unsurveyed segment can widen the
        // range of funds statements.
        const auto counted = counts.find(std::string(segment.code));
        if (counted == counts.end()) continue;  // not surveyed
        if (auto done = plan_console_trade_books(book, client, segment, counted->second, last_year,
                                                 yesterday, plan);
            !done) {
            return fail(done.error());
        }
    }

    const std::string commodity_client = std::string(client) + "-COM";
    // With no trades in any segment, only the last year is planned. Otherwise each year from the
    // first one on is, including years without trades.
    for (int32_t year = first_funds_year.value_or(last_year); year <= last_year; ++year) {
        ConsolePlanContext context{book, client, year, yesterday, plan};
        if (auto done = plan_console_ledger(context, "EQ", client); !done) {
            return fail(done.error());
        }
        if (!commodity_years.contains(year)) continue;
        auto rows = book.db.query_all<std::tuple<int64_t, std::optional<std::string>>>(
            EMPTY_COMMODITY_LEDGERS_SQL, std::string(BROKER), std::string(client),
            static_cast<int64_t>(year));
        if (!rows) return fail(rows.error());
        std::vector<CheckedLedgerRow> checked;
        for (const auto& [fy, covered_to] : *rows) {
            checked.push_back({static_cast<int32_t>(fy), covered_to});
        }
        // An ended account gets a skip line but neither a job nor an in-books entry. The title is
        // used instead of the label because no period has been worked out here.
        if (commodity_account_ended(checked, commodity_years)) {
            plan.skipped.push_back(
                fmt::format("{}: that account had ended",
                            console_job_title(DownloadReport::Ledger, "COM", year)));
        } else if (auto done = plan_console_ledger(context, "COM", commodity_client); !done) {
            return fail(done.error());
        }
    }

    // Jobs arrive segment by segment with the ledgers last. Sorting by start date turns EQ 2018,
    // EQ 2019, FO 2018, ledger 2018 into EQ 2018, FO 2018, ledger 2018, EQ 2019 for full years.
    // The sort must be stable, since jobs of the same kind and start compare equal and keep their
    // segment order that way.
    std::stable_sort(
        plan.jobs.begin(), plan.jobs.end(), [](const ConsoleJob& a, const ConsoleJob& b) {
            if (a.period.from != b.period.from) return a.period.from < b.period.from;
            return a.report == DownloadReport::Tradebook && b.report == DownloadReport::Ledger;
        });
    return plan;
}

}  // namespace qm
