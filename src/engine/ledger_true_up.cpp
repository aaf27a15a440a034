#include "engine/ledger_true_up.h"

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "db/book.h"
#include "db/book_settings.h"
#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/rebuild_context.h"
#include "money/money.h"
#include "reports/ledger_checks.h"

namespace qm {

namespace {

// A year-end difference up to this many paise is rounded off; a larger one
// is left in the books and warned about.
constexpr Paise YEAR_END_ROUND_OFF_LIMIT = 1000;
// A later opening that differs from the books by more than this is warned
// about.
constexpr Paise OPENING_WARN_ABOVE = 100;

// "2024-25": the start year in full and the last two digits of the end year.
std::string year_label(const FinancialYear& year) {
    return fmt::format("{}-{}", format_date(year.start, "%Y"), format_date(year.end, "%y"));
}

// Empty without margin, else the note that the broker figure holds it.
std::string margin_note(Paise margin_blocked) {
    if (margin_blocked == 0) return {};
    return fmt::format(" (margin blocked {} added back)", format_inr(margin_blocked));
}

// broker figure - books figure, failing where it leaves the range whose
// magnitude can be taken.
Result<Paise> broker_minus_books(std::string_view label, Paise broker_figure, Paise books_figure) {
    Paise difference = 0;
    if (__builtin_sub_overflow(broker_figure, books_figure, &difference) ||
        difference == INT64_MIN) {
        return fail(fmt::format("{}: broker ledger amounts are out of range", label));
    }
    return difference;
}

// "YE-{label}:{broker account id}" for the broker account linked to the
// ledger account, or "YE-{label}" when none is (or the lookup fails).
std::string round_off_source_ref(Book& book, int64_t ledger_account_id, std::string_view label) {
    auto broker_account = book.db.query_one<int64_t>(
        "SELECT id FROM broker_accounts WHERE account_id=?1", ledger_account_id);
    if (broker_account && *broker_account) {
        return fmt::format("YE-{}:{}", label, **broker_account);
    }
    return fmt::format("YE-{}", label);
}

Status true_up_year(RebuildContext& context, const FinancialYear& year) {
    auto checks = check_ledger_closings(context.book, year.start, year.end);
    if (!checks) return fail(std::move(checks).error());
    const std::string label = year_label(year);

    for (const LedgerClosingCheck& check : *checks) {
        auto difference = broker_minus_books(check.label, check.broker_figure, check.books_figure);
        if (!difference) return fail(std::move(difference).error());
        const Paise d = *difference;
        if (d == 0) continue;
        const Date date = check.date.value_or(year.end);

        if ((d < 0 ? -d : d) <= YEAR_END_ROUND_OFF_LIMIT) {
            constexpr std::string_view memo = "year-end round-off to broker ledger";
            std::vector<VoucherLineDraft> lines;
            push_voucher_line(lines, check.ledger_account_id, d, "", memo);
            push_voucher_line(lines, mapped_account_id(context, "ROUND"), -d, "", memo);
            auto posted = post_engine_voucher(
                context, date, VTYPE_JOURNAL,
                fmt::format("{}: books brought to broker ledger balance {} at FY {} end",
                            check.label, format_inr(check.broker_figure), label),
                "LEDGER", round_off_source_ref(context.book, check.ledger_account_id, label),
                std::move(lines));
            if (!posted) return posted;
            continue;
        }

        auto warned = warn_issue(
            context, date,
            fmt::format("{}: at FY {} end the broker ledger shows {}{} but the books show {} "
                        "(difference {}, more than {} round-off). Check for missing contract "
                        "notes, trade books or ledger lines in that year.",
                        check.label, label, format_inr(check.broker_figure),
                        margin_note(check.margin_blocked), format_inr(check.books_figure),
                        format_inr(d), format_inr(YEAR_END_ROUND_OFF_LIMIT)));
        if (!warned) return warned;
    }
    return {};
}

}  // namespace

Status true_up_to_broker_ledger(RebuildContext& context) {
    const Date today = today_local_date();
    // Each year is checked against books that already hold the round-offs
    // of the years before it.
    for (FinancialYear year = financial_year_bounds(context.books_start); year.end < today;
         year = financial_year_bounds(add_days(year.end, 1))) {
        if (auto done = true_up_year(context, year); !done) return done;
    }
    return {};
}

Status warn_ledger_opening_mismatches(RebuildContext& context) {
    auto checks = check_ledger_openings(context.book);
    if (!checks) return fail(std::move(checks).error());

    // The earliest opening of each broker account starts its books and is
    // never compared.
    std::set<std::string, std::less<>> seen;
    for (const LedgerOpeningCheck& check : *checks) {
        if (seen.insert(check.label).second) continue;
        auto difference = broker_minus_books(check.label, check.broker_figure, check.books_figure);
        if (!difference) return fail(std::move(difference).error());
        const Paise d = *difference;
        if ((d < 0 ? -d : d) <= OPENING_WARN_ABOVE) continue;
        auto warned = warn_issue(
            context, check.date,
            fmt::format("{}: broker ledger opens at {}{} on {} but the books close the previous "
                        "day at {} (difference {}). Check for missing contract notes or ledger "
                        "lines in the earlier year.",
                        check.label, format_inr(check.broker_figure),
                        margin_note(check.margin_blocked), iso_date(check.date),
                        format_inr(check.books_figure), format_inr(d)));
        if (!warned) return warned;
    }
    return {};
}

Result<int64_t> count_vouchers_before(Book& book, std::string_view date_text) {
    auto count =
        book.db.query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE date<?1", date_text);
    if (!count) return fail(std::move(count).error());
    return count->value_or(0);
}

}  // namespace qm
