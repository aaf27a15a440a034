#include "perf/flat_day_charges.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "db/book.h"
#include "db/row_collectors.h"

namespace qm {
namespace {

// Walked from the vouchers (CROSS JOIN keeps them the outer loop), of which
// few are MTM, to their lines by the voucher index, rather than through
// every line of the books.
constexpr std::string_view FLAT_DAY_CHARGES_SQL =
    "SELECT v.source_ref, l.segment, SUM(l.amount) FROM vouchers v "
    "CROSS JOIN voucher_lines l ON l.voucher_id=v.id JOIN accounts a ON a.id=l.account_id "
    "JOIN groups g ON g.id=a.group_id "
    "WHERE v.source='MTM' AND v.source_ref LIKE 'flat:%' AND g.name='Trading Expenses' "
    "GROUP BY v.source_ref, l.segment";

// A whole number: an optional sign and decimal digits, within 64 bits.
std::optional<int64_t> parse_whole_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed with its sign so that the lowest 64-bit value is accepted too.
    std::string digits;
    if (negative) digits.push_back('-');
    digits.append(text);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_at_colons(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        if (colon == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

using FlatDayItem = std::pair<Date, Paise>;

// |v| of a paise amount, INT64_MIN included.
uint64_t magnitude_of(Paise v) {
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The flat days of one key and the trips they may go to, in list order.
struct FlatDayGroup {
    std::vector<FlatDayItem> items;
    std::vector<RoundTrip*> candidates;
};

// |a + b| of a trip's two sums; where a + b leaves the 64-bit range both
// have the same sign and the magnitudes add up within 64 unsigned bits.
uint64_t magnitude_of_sum(Paise a, Paise b) {
    Paise sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return magnitude_of(sum);
    const uint64_t first = magnitude_of(a);
    const uint64_t second = magnitude_of(b);
    return first > UINT64_MAX - second ? UINT64_MAX : first + second;
}

Status attribute_flat_day_charges(std::vector<FlatDayItem> items,
                                  const std::vector<RoundTrip*>& candidates) {
    std::sort(items.begin(), items.end());
    if (candidates.empty()) return {};

    // The candidates' places in the list, by exit date and, among equal
    // exits, in list order: the trips that closed in a window of days lie
    // together, and the one that closed last by a day is the last of those
    // up to it.
    std::vector<uint32_t> by_exit(candidates.size());
    for (size_t i = 0; i < by_exit.size(); ++i) by_exit[i] = static_cast<uint32_t>(i);
    std::stable_sort(by_exit.begin(), by_exit.end(), [&](uint32_t a, uint32_t b) {
        return *candidates[a]->exit_date < *candidates[b]->exit_date;
    });
    // The first place in by_exit whose exit is after the day.
    const auto after = [&](Date day) {
        return static_cast<size_t>(
            std::upper_bound(by_exit.begin(), by_exit.end(), day,
                             [&](Date d, uint32_t c) { return d < *candidates[c]->exit_date; }) -
            by_exit.begin());
    };

    std::optional<Date> previous;
    std::vector<uint32_t> selected;
    std::vector<uint64_t> weights;
    std::vector<Paise> shares;
    for (const auto& [date, amount] : items) {
        // The trips that closed after the day before and by this day, in
        // list order.
        const size_t end = after(date);
        const size_t begin = previous ? std::min(after(*previous), end) : 0;
        selected.assign(by_exit.begin() + static_cast<std::ptrdiff_t>(begin),
                        by_exit.begin() + static_cast<std::ptrdiff_t>(end));
        std::sort(selected.begin(), selected.end());
        // Nothing closed since the last flat day: the charges belong to the
        // trip that closed last by this day (the later one in the list among
        // equal exits).
        if (selected.empty() && end > 0) selected.push_back(by_exit[end - 1]);
        previous = date;
        if (selected.empty()) continue;

        weights.clear();
        for (const uint32_t c : selected) {
            weights.push_back(
                magnitude_of_sum(candidates[c]->buy_value, candidates[c]->sell_value));
        }
        shares.resize(selected.size());
        apportion_whole_paise_into(amount, weights, shares);
        for (size_t i = 0; i < selected.size(); ++i) {
            RoundTrip& trip = *candidates[selected[i]];
            if (!checked_add_into(trip.charges, trip.charges, shares[i])) {
                return fail(round_trip_overflow_error(trip.symbol));
            }
        }
    }
    return {};
}

}  // namespace

bool is_flat_charge_candidate(const FlatDayKey& key, const RoundTrip& trip) {
    return trip.broker_account_id == key.broker_account_id && trip.segment &&
           segment_code(*trip.segment) == key.segment && trip.exit_date.has_value();
}

RoundTrip* next_trip_closed_in_window(std::span<RoundTrip* const> candidates, size_t& cursor,
                                      Date date, std::optional<Date> previous) {
    while (cursor < candidates.size()) {
        RoundTrip* trip = candidates[cursor++];
        if (!trip->exit_date) continue;
        const Date exit = *trip->exit_date;
        if (exit <= date && (!previous || exit > *previous)) return trip;
    }
    return nullptr;
}

Status load_flat_day_charges(Book& book, std::vector<RoundTrip>& trips) {
    auto statement = book.db.prepare_cached(FLAT_DAY_CHARGES_SQL);
    if (!statement) return fail(std::move(statement).error());
    auto rows = statement->collect_with(map_text_text_amount_row);
    if (!rows) return fail(std::move(rows).error());

    // Ordered by key so that the walk is the same on every rebuild.
    std::map<FlatDayKey, FlatDayGroup> by_key;
    for (const auto& [source_ref, segment, amount] : *rows) {
        const std::vector<std::string_view> pieces = split_at_colons(source_ref);
        if (pieces.size() < 3 || amount == 0) continue;
        const std::optional<int64_t> account = parse_whole_number(pieces[1]);
        const std::optional<Date> day = parse_iso_date(pieces[2]);
        if (!account || !day) continue;
        by_key[FlatDayKey{*account, segment}].items.emplace_back(*day, amount);
    }
    if (by_key.empty()) return {};
    // Each trip is a candidate of the one key of its account and segment,
    // if any: one walk over the trips shares them out.
    FlatDayKey trip_key;
    for (RoundTrip& trip : trips) {
        if (!trip.segment || !trip.exit_date) continue;
        trip_key.broker_account_id = trip.broker_account_id;
        trip_key.segment.assign(segment_code(*trip.segment));
        auto group = by_key.find(trip_key);
        if (group != by_key.end() && is_flat_charge_candidate(group->first, trip)) {
            group->second.candidates.push_back(&trip);
        }
    }
    for (auto& entry : by_key) {
        auto shared =
            attribute_flat_day_charges(std::move(entry.second.items), entry.second.candidates);
        if (!shared) return shared;
    }
    return {};
}

}  // namespace qm
