/*
 * Clears what each broker account's futures MTM holds from one flat day to the next. The lists are
 * moved out of the context, grouped by account and sorted by date, and year ends with every
 * position priced are added to the flat days. For each account three cursors then advance together
 * over MTM, turnover and estimated charges, and each non-zero MTM sum becomes a two-line journal
 * whose other side is picked by size. The cursors only move forward, so both the rows and the flat
 * days must be in date order before they are read.
 */
#include "engine/futures_mtm.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "db/book.h"
#include "db/segment.h"
#include "engine/engine_issues.h"
#include "engine/engine_postings.h"
#include "engine/year_end_mtm.h"

namespace qm {

namespace {

constexpr std::string_view YEAR_END_KEYS_SQL =
    "SELECT date, broker_account_id, segment, symbol FROM year_end_positions WHERE kind='YE'";
constexpr std::string_view BROKER_LABEL_SQL =
    "SELECT broker||' '||client_code FROM broker_accounts WHERE id=?1";

constexpr std::string_view ROUND_MEMO = "futures-day charges per ledger: round-off";
constexpr std::string_view CHARGES_MEMO = "futures-day charges per ledger";
constexpr std::string_view LEFT_OVER_MEMO = "futures MTM left with no open position";

// These overloads pick the one figure per row type that group_rows sums; for a DerivativeDay that
// is the turnover.
Paise amount_of(const LedgerMtmEntry& row) { return row.amount; }
Paise amount_of(const DerivativeDay& row) { return row.turnover; }
Paise amount_of(const DerivativeDayCharges& row) { return row.amount; }

template <class Row>
GroupedMtmAmounts group_rows(std::vector<Row> rows) {
    GroupedMtmAmounts grouped;
    for (const Row& row : rows) {
        grouped[row.broker_account_id].emplace_back(row.date, amount_of(row));
    }
    // Stretch stops at the first row dated after the day asked for, so a row out of date order
    // would hold back the rows behind it.
    for (auto& [account, list] : grouped) {
        std::stable_sort(list.begin(), list.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return grouped;
}

// The rows of one account's list, removed from the map (empty when absent).
std::vector<std::pair<Date, Paise>> take_account(GroupedMtmAmounts& grouped, int64_t account) {
    auto it = grouped.find(account);
    if (it == grouped.end()) return {};
    // The list is moved out and its entry erased, so a second call for the same account gets an
    // empty list.
    std::vector<std::pair<Date, Paise>> rows = std::move(it->second);
    grouped.erase(it);
    return rows;
}

// A list read up to successive days; each row is summed once.
class Stretch {
  public:
    explicit Stretch(std::vector<std::pair<Date, Paise>> rows) : rows_(std::move(rows)) {}

    // The sum of the rows after the last call's, dated on or before day.
    Int128 sum_through(Date day) {
        // Summed in 128 bits, so that adding 64-bit amounts cannot overflow here; the caller
        // narrows the result and reports one that does not fit.
        Int128 sum = 0;
        // The cursor stays where the last call left it, so days must be asked for in ascending
        // order. With rows of 500 on the 1st, -200 on the 3rd and 70 on the 5th, asking for the
        // 3rd gives 300 and then asking for the 5th gives 70.
        while (cursor_ < rows_.size() && rows_[cursor_].first <= day)
            sum += rows_[cursor_++].second;
        return sum;
    }

  private:
    std::vector<std::pair<Date, Paise>> rows_;
    size_t cursor_ = 0;
};

// What is gathered for one account and year-end date: the segment of its first row read, and
// whether every position seen so far has a price.
struct YearEndKey {
    Segment segment = Segment::Fno;
    bool all_priced = true;
};

// Appends to the flat days each year end at which every 'YE' position of the
// account has a settlement price: the valuation has brought all of them to
// that price, so nothing is left open at its own price.
Status add_priced_year_ends(RebuildContext& context,
                            std::map<int64_t, std::vector<std::pair<Date, Segment>>>& flat_days) {
    auto prices = load_year_end_prices(context.book);
    if (!prices) return fail(std::move(prices).error());
    auto rows =
        context.book.db.query_all<std::tuple<std::string, int64_t, std::string, std::string>>(
            YEAR_END_KEYS_SQL);
    if (!rows) return fail(std::move(rows).error());

    std::map<std::pair<int64_t, Date>, YearEndKey> year_ends;
    for (const auto& [date_text, account, segment_text, symbol] : *rows) {
        const std::optional<Date> date = parse_iso_date(date_text);
        const std::optional<Segment> segment = parse_segment_code(segment_text);
        if (!date || !segment) continue;
        const bool priced = prices->contains({*date, symbol});
        // An existing entry is left as it is by try_emplace, so the flag has to be combined by
        // hand. One unpriced symbol settles it: priced, unpriced, priced gives true, false, false.
        auto [it, added] = year_ends.try_emplace({account, *date}, YearEndKey{*segment, priced});
        if (!added) it->second.all_priced = it->second.all_priced && priced;
    }
    for (const auto& [key, year_end] : year_ends) {
        // Appended behind the flat days already recorded, so when both fall on one date the later
        // stable sort and unique keep the recorded one and its segment.
        if (year_end.all_priced) flat_days[key.first].emplace_back(key.second, year_end.segment);
    }
    return {};
}

Result<std::string> broker_label(Book& book, int64_t broker_account_id) {
    auto st = book.db.prepare_cached(BROKER_LABEL_SQL);
    if (!st) return fail(std::move(st).error());
    st->bind(1, broker_account_id);
    // Without a row the read below is the database layer's no-row error.
    st->step();
    std::string label = st->column_text(0);
    // The text and the status are both taken before the reset, while the statement still stands on
    // its row.
    auto status = st->status();
    st->reset();
    if (!status) return fail(std::move(status).error());
    return label;
}

// Where a residual goes, by the residual and the stretch's turnover and
// estimated charges; true for the account of amounts too large to be
// charges.
std::pair<std::string_view, bool> residual_account(Paise residual, Paise turnover, Paise estimate) {
    // Both ends count as rounding: 10 and -10 paise go to ROUND, 11 does not.
    if (residual >= -FLAT_DAY_ROUND_LIMIT && residual <= FLAT_DAY_ROUND_LIMIT) {
        return {"ROUND", false};
    }
    // On the negative side neither turnover nor estimate matters: -11 to -10000 paise still pass
    // as charges, -10001 does not.
    if (residual < -FLAT_DAY_CHARGES_FLOOR) return {"CHG_DIFF", true};
    // With a turnover of 5000000 paise and an estimate of 30000, the three figures are 60000,
    // 50000 and 10000, so a residual of 60000 is still charges and 60001 is not. The estimate is
    // widened before it is doubled, as twice a large one could leave 64 bits.
    const Int128 limit =
        std::max({2 * Int128{estimate}, Int128{turnover / 100}, Int128{FLAT_DAY_CHARGES_FLOOR}});
    if (Int128{residual} > limit) return {"CHG_DIFF", true};
    return {"EXP_BROKERAGE", false};
}

// Posts the voucher for one non-zero residual and, when the amount is too large to be charges,
// also records an issue naming the broker account.
Status clear_flat_day(RebuildContext& context, int64_t account, Date day, Segment segment,
                      Paise residual, Paise turnover, Paise estimate) {
    const auto [code, too_large] = residual_account(residual, turnover, estimate);
    const std::string_view memo = code == "ROUND" ? ROUND_MEMO
                                  : too_large     ? LEFT_OVER_MEMO
                                                  : CHARGES_MEMO;
    const std::string_view segment_text = segment_code(segment);
    std::vector<VoucherLineDraft> lines;
    // The residual is what FNO_MTM holds, so its negative brings the account to zero for this
    // stretch, and the equal opposite line keeps the voucher balanced.
    push_voucher_line(lines, mapped_account_id(context, "FNO_MTM"), -residual, segment_text, memo);
    push_voucher_line(lines, mapped_account_id(context, code), residual, segment_text, memo);
    auto posted = post_engine_voucher(
        context, day, VTYPE_JOURNAL,
        fmt::format("Futures-day charges per ledger: {}", format_inr(residual)), "MTM",
        fmt::format("flat:{}:{}", account, iso_date(day)), std::move(lines));
    // A failed posting and an ordinary one both end here; the issue is written only once a too
    // large residual has been posted.
    if (!posted || !too_large) return posted;

    auto label = broker_label(context.book, account);
    if (!label) return fail(std::move(label).error());
    return info_issue(
        context, day,
        fmt::format("{}: Futures MTM held {} after {} with all MTM settled (turnover {}, rates' "
                    "estimate {}): too large to be charges, so posted to Ledger - Trade Book "
                    "Difference. Check this period for a missing trade or ledger line.",
                    *label, format_inr(residual), format_date(day, "%d-%m-%Y"),
                    format_inr(turnover), format_inr(estimate)));
}

}  // namespace

GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<LedgerMtmEntry> rows) {
    return group_rows(std::move(rows));
}
GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<DerivativeDay> rows) {
    return group_rows(std::move(rows));
}
GroupedMtmAmounts group_mtm_amounts_by_account(std::vector<DerivativeDayCharges> rows) {
    return group_rows(std::move(rows));
}

Status post_futures_mtm_per_ledger(RebuildContext& context) {
    // Each exchange leaves an empty list in the context, so the same rows cannot be cleared twice.
    GroupedMtmAmounts mtm = group_mtm_amounts_by_account(std::exchange(context.futures_mtm, {}));
    GroupedMtmAmounts turnover =
        group_mtm_amounts_by_account(std::exchange(context.derivative_days, {}));
    GroupedMtmAmounts estimates =
        group_mtm_amounts_by_account(std::exchange(context.derivative_day_charges, {}));
    auto flat_days = std::exchange(context.flat_days, {});
    // Must come before the loop, which sorts the flat days and would otherwise miss the year ends.
    // It can also add accounts that had no flat day of their own.
    if (auto added = add_priced_year_ends(context, flat_days); !added) return added;

    for (auto& [account, days] : flat_days) {
        // One entry per date: the one recorded first.
        std::stable_sort(days.begin(), days.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Only neighbours are compared by unique, so it relies on the sort above.
        days.erase(std::unique(days.begin(), days.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   days.end());

        Stretch amounts(take_account(mtm, account));
        Stretch turnovers(take_account(turnover, account));
        Stretch charges(take_account(estimates, account));
        // The first flat day takes in all rows dated up to it, each later one the rows since the
        // day before it in the list. With flat days on the 5th and the 9th, the second covers the
        // 6th to the 9th.
        for (const auto& [day, segment] : days) {
            // All three lists are read before anything is tested, so they stay at the same date
            // even when the residual turns out to be zero.
            const std::optional<Paise> residual = narrow_paise(amounts.sum_through(day));
            const std::optional<Paise> day_turnover = narrow_paise(turnovers.sum_through(day));
            const std::optional<Paise> estimate = narrow_paise(charges.sum_through(day));
            if (!residual || !day_turnover || !estimate) {
                return fail(fmt::format(
                    "Futures MTM of broker account {} up to {}: amounts are out of range", account,
                    format_date(day, "%d-%m-%Y")));
            }
            // Nothing left: the stretch's turnover and estimates go with it.
            if (*residual == 0) continue;
            // An error stops the whole run at once; the vouchers of earlier days have been posted
            // by then.
            auto cleared =
                clear_flat_day(context, account, day, segment, *residual, *day_turnover, *estimate);
            if (!cleared) return cleared;
        }
    }
    // What is left after an account's last flat day stays on FNO_MTM.
    return {};
}

}  // namespace qm
