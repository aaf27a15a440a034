#include "engine/ledger_true_up.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/accounts.h"
#include "db/book.h"
#include "db/book_settings.h"
#include "engine/account_totals.h"
#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/ledger_checks.h"
#include "engine/ledger_narration.h"
#include "engine/rebuild_context.h"
#include "money/money.h"
#include "text/text.h"

namespace qm {

namespace {

// A year-end difference up to this many paise is rounded off; a larger one
// is left in the books and warned about.
constexpr Paise YEAR_END_ROUND_OFF_LIMIT = 1000;
// A later opening that differs from the books by more than this is warned
// about.
constexpr Paise OPENING_WARN_ABOVE = 100;

// The ledger accounts of the broker accounts.
std::vector<int64_t> ledger_account_ids(const std::vector<BrokerAccountRow>& accounts) {
    std::vector<int64_t> ids;
    for (const BrokerAccountRow& account : accounts) ids.push_back(account.account_id);
    return ids;
}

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

// The broker's balance at the end of a period, from the next statement's
// opening or the period's last row, as check_ledger_closings reads it.
// Within the bounds, which are ISO dates, date is IFNULL(date,''): ordering
// by the latter orders alike and lets SQLite walk bl_dedupe backwards from
// the last date, sorting only that date's rows.
constexpr std::string_view LAST_ROW_QUERY =
    "SELECT date, balance, is_opening FROM broker_ledger WHERE broker_account_id=?1 AND "
    "IFNULL(date,'')>=?2 AND IFNULL(date,'')<=?3 ORDER BY IFNULL(date,'') DESC, CASE is_opening "
    "WHEN 2 THEN 2 WHEN 0 THEN 1 ELSE 0 END DESC, id DESC LIMIT 1";
constexpr std::string_view NEXT_OPENING_QUERY =
    "SELECT balance FROM broker_ledger WHERE broker_account_id=?1 AND is_opening=1 AND "
    "IFNULL(date,'')=?2 ORDER BY line_no DESC, id DESC LIMIT 1";

// A ledger account's lines: the sum of them all, from the index on account
// and amount, and their sums by their voucher's date, voucher by voucher in
// date order through the index on voucher and account. Lines without a
// voucher count on every date (as if dated before all), and so do those of
// a voucher whose date is a number; a blob date sorts after every date and
// counts on none.
constexpr std::string_view ALL_LINES_QUERY =
    "SELECT IFNULL(SUM(amount),0) FROM voucher_lines WHERE account_id=?1";
constexpr std::string_view LINES_BY_DATE_QUERY =
    "SELECT v.date, SUM(l.amount) FROM vouchers v CROSS JOIN voucher_lines l ON "
    "l.voucher_id=v.id AND l.account_id=?1 GROUP BY v.date";
// The same sums from the dates of all vouchers, read once, and each ledger
// account's own lines, which costs the lines of those accounts, not the
// vouchers of the book once per account.
constexpr std::string_view VOUCHER_DATES_QUERY = "SELECT id, date FROM vouchers ORDER BY id";
constexpr std::string_view ACCOUNT_LINES_QUERY =
    "SELECT voucher_id, amount FROM voucher_lines WHERE account_id=?1";

std::string_view text_of(sqlite3_stmt* st, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(st, column)))
                : std::string_view();
}

constexpr std::string_view MARGIN_LINES_QUERY =
    "SELECT date, debit - credit, particulars FROM broker_ledger WHERE broker_account_id=?1 "
    "AND is_opening=0 AND date IS NOT NULL\n"
    "AND particulars LIKE '%margin%' ORDER BY date, line_no, id";

// Each voucher's date by its id, as the number of its distinct text: the
// texts in their order, a blob (which counts on no date) as BLOB, and a
// voucher missing or dated otherwise (which counts on every date) as
// UNDATED.
struct VoucherDates {
    static constexpr int32_t UNDATED = -1;
    static constexpr int32_t BLOB = -2;

    std::vector<std::string> dates;  // ascending
    std::vector<int64_t> ids;        // ascending
    std::vector<int32_t> of_id;      // the date of ids[i]
    std::vector<int32_t> by_offset;  // by id - first id, when the ids are dense

    static Result<VoucherDates> read(Database& db) {
        VoucherDates out;
        std::vector<std::string> texts;  // of_id's texts until numbered
        auto st = db.prepare(VOUCHER_DATES_QUERY);
        if (!st) return fail(std::move(st).error());
        while (st->step()) {
            sqlite3_stmt* row = st->handle();
            out.ids.push_back(sqlite3_column_int64(row, 0));
            const int type = sqlite3_column_type(row, 1);
            out.of_id.push_back(type == SQLITE_TEXT ? 0 : type == SQLITE_BLOB ? BLOB : UNDATED);
            texts.emplace_back(type == SQLITE_TEXT ? text_of(row, 1) : std::string_view());
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
        out.dates = texts;
        std::sort(out.dates.begin(), out.dates.end());
        out.dates.erase(std::unique(out.dates.begin(), out.dates.end()), out.dates.end());
        for (size_t i = 0; i < out.ids.size(); ++i) {
            if (out.of_id[i] != 0) continue;
            out.of_id[i] = static_cast<int32_t>(
                std::lower_bound(out.dates.begin(), out.dates.end(), texts[i]) - out.dates.begin());
        }
        if (!out.ids.empty() &&
            static_cast<uint64_t>(out.ids.back()) - static_cast<uint64_t>(out.ids.front()) <
                2 * out.ids.size() + 1024) {
            out.by_offset.assign(static_cast<size_t>(out.ids.back() - out.ids.front()) + 1,
                                 UNDATED);
            for (size_t i = 0; i < out.ids.size(); ++i) {
                out.by_offset[static_cast<size_t>(out.ids[i] - out.ids.front())] = out.of_id[i];
            }
        }
        return out;
    }

    int32_t date_of(int64_t id) const {
        if (ids.empty() || id < ids.front() || id > ids.back()) return UNDATED;
        if (!by_offset.empty()) return by_offset[static_cast<size_t>(id - ids.front())];
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return it != ids.end() && *it == id ? of_id[static_cast<size_t>(it - ids.begin())]
                                            : UNDATED;
    }
};

// The books' balances of the ledger accounts and the margin the brokers
// block, read once per account for all the years of the true-up and kept
// up with the round-offs it posts. They give the figures of
// check_ledger_closings, whose per-year queries read all history each time.
class YearEndFigures {
  public:
    explicit YearEndFigures(Book& book) : book_(book) {}

    // Takes the sums of the broker accounts' ledger accounts from the totals
    // the rebuild kept as it posted their lines, before the true-up posts
    // any (the round-offs posted later are added as they go). An account the
    // totals leave out is left to its queries, run when it is first asked
    // for.
    Status take_ledger_accounts(const AccountTotals& totals,
                                const std::vector<BrokerAccountRow>& accounts) {
        auto sums = totals.sums(book_, ledger_account_ids(accounts));
        if (!sums) return fail(std::move(sums).error());
        sums_ = std::move(*sums);
        return {};
    }

    // The same sums read back from each account's lines in the book. An
    // account whose lines cannot be summed here as SQL sums them (an amount
    // that is no integer, or amounts so large that a sum could overflow,
    // which SQL reports) is left to its queries alike.
    Status read_ledger_accounts(const std::vector<BrokerAccountRow>& accounts) {
        std::map<int64_t, bool> odd;  // by ledger account id
        for (const BrokerAccountRow& account : accounts) odd.try_emplace(account.account_id);
        if (odd.empty()) return {};
        auto dated = VoucherDates::read(book_.db);
        if (!dated) return fail(std::move(dated).error());
        const VoucherDates& vouchers = *dated;

        auto lines = book_.db.prepare(ACCOUNT_LINES_QUERY);
        if (!lines) return fail(std::move(lines).error());
        std::vector<Int128> by_date(vouchers.dates.size());
        std::vector<char> seen(vouchers.dates.size());
        for (auto& [account_id, account_odd] : odd) {
            std::fill(by_date.begin(), by_date.end(), 0);
            std::fill(seen.begin(), seen.end(), 0);
            Sums sums;
            Int128 magnitude = 0;
            lines->bind(1, account_id);
            while (lines->step()) {
                sqlite3_stmt* st = lines->handle();
                if (sqlite3_column_type(st, 1) != SQLITE_INTEGER) {
                    account_odd = true;
                    break;
                }
                const int64_t amount = sqlite3_column_int64(st, 1);
                magnitude += amount < 0 ? -static_cast<Int128>(amount) : Int128{amount};
                if (magnitude > std::numeric_limits<int64_t>::max()) {
                    account_odd = true;
                    break;
                }
                // A voucher id that is no integer matches no voucher.
                const int32_t date = sqlite3_column_type(st, 0) == SQLITE_INTEGER
                                         ? vouchers.date_of(sqlite3_column_int64(st, 0))
                                         : VoucherDates::UNDATED;
                if (date >= 0) {
                    by_date[static_cast<size_t>(date)] += amount;
                    seen[static_cast<size_t>(date)] = 1;
                } else if (date == VoucherDates::UNDATED) {
                    sums.undated += amount;
                }
            }
            if (auto done = lines->status(); !done) return done;
            if (account_odd) continue;
            for (size_t date = 0; date < by_date.size(); ++date) {
                if (seen[date]) sums.by_date.emplace(vouchers.dates[date], by_date[date]);
            }
            sums_.emplace(account_id, std::move(sums));
        }
        return {};
    }

    // The ledger account's balance before the date, or also on it when
    // through: the sum of its lines dated (as text) before the date.
    Result<Paise> books_balance(int64_t account_id, Date date, bool through) {
        auto sums = sums_of(account_id);
        if (!sums) return fail(std::move(sums).error());
        const std::optional<Paise> fitted = narrow_paise((*sums)->before(iso_date(date), through));
        if (!fitted) return fail("integer overflow");
        return *fitted;
    }

    // The margin still blocked on the date, as margin_blocked_at gives it:
    // the running total of the margin lines at the date less its lowest
    // point over the whole ledger.
    Result<Paise> margin_blocked(int64_t broker_account_id, Date date, bool through) {
        auto margin = margin_of(broker_account_id);
        if (!margin) return fail(std::move(margin).error());
        Int128 at_date = 0;
        for (const MarginStep& step : (*margin)->steps) {
            if (!step.date) continue;
            if (*step.date < date || (through && *step.date == date)) at_date = step.running;
        }
        const std::optional<Paise> blocked = narrow_paise(at_date - (*margin)->lowest);
        if (!blocked) return fail("margin amounts of the broker ledger are out of range");
        return *blocked;
    }

    // A voucher line just posted, for balances read after it.
    void add_line(int64_t account_id, Date date, Paise amount) {
        auto it = sums_.find(account_id);
        if (it != sums_.end()) it->second.by_date[iso_date(date)] += amount;
    }

  private:
    using Sums = AccountDateSums;
    struct MarginStep {
        std::optional<Date> date;  // none when the text does not read
        Int128 running = 0;        // the total through this line
    };
    struct Margin {
        std::vector<MarginStep> steps;
        Int128 lowest = 0;
    };

    Result<const Sums*> sums_of(int64_t account_id) {
        if (auto it = sums_.find(account_id); it != sums_.end()) return &it->second;
        auto all = book_.db.query_one<int64_t>(ALL_LINES_QUERY, account_id);
        if (!all) return fail(std::move(all).error());
        auto st = book_.db.prepare_cached(LINES_BY_DATE_QUERY);
        if (!st) return fail(std::move(st).error());
        st->bind(1, account_id);
        Sums sums;
        sums.undated = all->value_or(0);
        while (st->step()) {
            const Int128 amount = st->column_int64(1);
            switch (st->column_type(0)) {
                case ColumnType::Text:
                    sums.undated -= amount;
                    sums.by_date[std::string(st->column_text(0))] += amount;
                    break;
                case ColumnType::Blob:
                    sums.undated -= amount;
                    break;
                default:
                    break;  // a number sorts before every text
            }
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
        return &sums_.emplace(account_id, std::move(sums)).first->second;
    }

    Result<const Margin*> margin_of(int64_t broker_account_id) {
        if (auto it = margins_.find(broker_account_id); it != margins_.end()) return &it->second;
        auto rows = book_.db.query_all<std::tuple<std::string, int64_t, std::string>>(
            MARGIN_LINES_QUERY, broker_account_id);
        if (!rows) return fail(std::move(rows).error());
        Margin margin;
        Int128 running = 0;
        for (const auto& [date_text, amount, particulars] : *rows) {
            if (!is_margin_narration(to_lower_unicode(particulars))) continue;
            running += amount;
            margin.steps.push_back(MarginStep{parse_iso_date(date_text), running});
            margin.lowest = std::min(margin.lowest, running);
        }
        return &margins_.emplace(broker_account_id, std::move(margin)).first->second;
    }

    Book& book_;
    std::map<int64_t, Sums> sums_;       // by ledger account id
    std::map<int64_t, Margin> margins_;  // by broker account id
};

// The checks of check_ledger_closings for the year, from the figures.
Result<std::vector<LedgerClosingCheck>> year_end_checks(Book& book, YearEndFigures& figures,
                                                        const FinancialYear& year) {
    auto accounts = list_broker_accounts(book);
    if (!accounts) return fail(std::move(accounts).error());

    std::vector<LedgerClosingCheck> checks;
    for (const BrokerAccountRow& account : *accounts) {
        const std::string label = fmt::format("{} {}", account.broker, account.client_code);
        auto last_row = book.db.query_one<std::tuple<std::string, int64_t, int64_t>>(
            LAST_ROW_QUERY, account.id, iso_date(year.start), iso_date(year.end));
        if (!last_row) return fail(std::move(last_row).error());
        auto next_opening = book.db.query_one<int64_t>(NEXT_OPENING_QUERY, account.id,
                                                       iso_date(add_days(year.end, 1)));
        if (!next_opening) return fail(std::move(next_opening).error());

        const auto closing = broker_closing_figure(year.end, *next_opening, *last_row);
        if (!closing) continue;
        const Date date = closing->date;
        const Paise broker_balance = closing->balance;
        const bool through = closing->through;

        auto books = figures.books_balance(account.account_id, date, through);
        if (!books) return fail(std::move(books).error());
        auto margin = figures.margin_blocked(account.id, date, through);
        if (!margin) return fail(std::move(margin).error());
        LedgerClosingCheck check{label, account.account_id, 0, *books, *margin, date};
        if (__builtin_add_overflow(broker_balance, *margin, &check.broker_figure)) {
            return fail(fmt::format("{}: broker ledger amounts are out of range", label));
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

Status true_up_year(RebuildContext& context, YearEndFigures& figures, const FinancialYear& year) {
    auto checks = year_end_checks(context.book, figures, year);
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
            const int64_t round = mapped_account_id(context, "ROUND");
            std::vector<VoucherLineDraft> lines;
            push_voucher_line(lines, check.ledger_account_id, d, "", memo);
            push_voucher_line(lines, round, -d, "", memo);
            auto posted = post_engine_voucher(
                context, date, VTYPE_JOURNAL,
                fmt::format("{}: books brought to broker ledger balance {} at FY {} end",
                            check.label, format_inr(check.broker_figure), label),
                "LEDGER", round_off_source_ref(context.book, check.ledger_account_id, label),
                std::move(lines));
            if (!posted) return posted;
            figures.add_line(check.ledger_account_id, date, d);
            figures.add_line(round, date, -d);
            continue;
        }

        // A ledger that ends before the year does is compared on its last
        // line's date, and the warning names that date rather than the
        // year's end.
        const std::string when = date == year.end ? fmt::format("at FY {} end", label)
                                                  : fmt::format("on {}, the ledger's last line,",
                                                                format_date(date, "%d-%m-%Y"));
        auto warned = warn_issue(
            context, date,
            fmt::format("{}: {} the broker ledger shows {}{} but the books show {} "
                        "(difference {}, more than {} round-off). Check for missing contract "
                        "notes, trade books or ledger lines in that year.",
                        check.label, when, format_inr(check.broker_figure),
                        margin_note(check.margin_blocked), format_inr(check.books_figure),
                        format_inr(d), format_inr(YEAR_END_ROUND_OFF_LIMIT)));
        if (!warned) return warned;
    }
    return {};
}

// The true-up, with the books' balances from the rebuild's totals, or read
// back from the lines in the book.
Status true_up(RebuildContext& context, bool from_totals) {
    const Date today = today_local_date();
    YearEndFigures figures(context.book);
    auto accounts = list_broker_accounts(context.book);
    if (!accounts) return fail(std::move(accounts).error());
    auto read = from_totals ? figures.take_ledger_accounts(context.posting_rows.totals(), *accounts)
                            : figures.read_ledger_accounts(*accounts);
    if (!read) return read;
    // Each year is checked against books that already hold the round-offs
    // of the years before it.
    for (FinancialYear year = financial_year_bounds(context.books_start); year.end < today;
         year = financial_year_bounds(add_days(year.end, 1))) {
        if (auto done = true_up_year(context, figures, year); !done) return done;
    }
    return {};
}

// The books' balances of the broker accounts' ledger accounts from the
// rebuild's totals, gathered when the first is asked for, and from the
// book's lines for an account they leave out.
BooksBalance balances_from_totals(RebuildContext& context) {
    using Sums = std::map<int64_t, AccountDateSums>;
    return [&context, sums = std::make_shared<std::optional<Sums>>()](
               int64_t account_id, Date date, bool through) -> Result<Paise> {
        if (!*sums) {
            auto accounts = list_broker_accounts(context.book);
            if (!accounts) return fail(std::move(accounts).error());
            auto gathered =
                context.posting_rows.totals().sums(context.book, ledger_account_ids(*accounts));
            if (!gathered) return fail(std::move(gathered).error());
            *sums = std::move(*gathered);
        }
        const auto it = (*sums)->find(account_id);
        if (it == (*sums)->end()) {
            return books_balance_from_lines(context.book, account_id, date, through);
        }
        const std::optional<Paise> fitted =
            narrow_paise(it->second.before(iso_date(date), through));
        if (!fitted) return fail("integer overflow");
        return *fitted;
    };
}

// The opening warnings from the checks.
Status warn_opening_mismatches(RebuildContext& context,
                               Result<std::vector<LedgerOpeningCheck>> checks) {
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

}  // namespace

Status true_up_to_broker_ledger(RebuildContext& context) { return true_up(context, true); }

Status true_up_to_broker_ledger_from_lines(RebuildContext& context) {
    return true_up(context, false);
}

Status warn_ledger_opening_mismatches(RebuildContext& context) {
    return warn_opening_mismatches(
        context, check_ledger_openings(context.book, balances_from_totals(context)));
}

Status warn_ledger_opening_mismatches_from_lines(RebuildContext& context) {
    return warn_opening_mismatches(context, check_ledger_openings(context.book));
}

Result<int64_t> count_vouchers_before(Book& book, std::string_view date_text) {
    auto count =
        book.db.query_one<int64_t>("SELECT COUNT(*) FROM vouchers WHERE date<?1", date_text);
    if (!count) return fail(std::move(count).error());
    return count->value_or(0);
}

}  // namespace qm
