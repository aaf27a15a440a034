#include "perf/round_trip.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <tuple>
#include <utility>

#include "gsec/tbill.h"
#include "import/option_symbol.h"

namespace qm {

FillAmounts fill_amounts(const TripFill& fill) { return {fill.qty, fill.value, fill.charges}; }

void drop_position_keys(std::vector<PositionKey>&& keys) {
    std::vector<PositionKey> released = std::move(keys);
}

std::string_view product_label(std::optional<Segment> segment, std::string_view symbol,
                               std::string_view isin) {
    switch (segment.value_or(Segment::Cash)) {
        case Segment::Fno:
            return is_option_symbol(symbol) ? PRODUCT_OPTIONS : PRODUCT_FUTURES;
        case Segment::Comm:
            return is_option_symbol(symbol) ? PRODUCT_COMMODITY_OPTIONS : PRODUCT_COMMODITY_FUTURES;
        case Segment::Cds:
            return PRODUCT_CURRENCY;
        case Segment::Mf:
            return PRODUCT_MUTUAL_FUNDS;
        case Segment::Cash:
            break;
    }
    return is_government_security(symbol, isin) ? PRODUCT_GOVT_SECURITIES : PRODUCT_DELIVERY;
}

std::string instrument_identity(std::string_view isin, std::string_view symbol) {
    if (isin.empty()) return std::string(symbol);
    if (isin.size() == 12 && isin.starts_with("INE")) return std::string(isin.substr(0, 9));
    return std::string(isin);
}

std::string fill_ref(const TripFill& fill) {
    if (fill.ref_source.empty()) return {};
    std::string ref;
    ref.reserve(fill.ref_source.size() + 1 + fill.ref_id.size());
    ref.append(fill.ref_source).append(1, ':').append(fill.ref_id);
    return ref;
}

RoundTrip new_trip_from_fill(const TripFill& fill, int64_t broker_account_id,
                             std::optional<Segment> segment, std::string_view product) {
    RoundTrip trip;
    trip.broker = fill.broker;
    trip.symbol = fill.symbol;
    trip.entry_time = fill.time;
    trip.entry_date = fill.date;
    trip.entry_ref = fill_ref(fill);
    trip.product = std::string(product);
    trip.broker_account_id = broker_account_id;
    trip.segment = segment;
    return trip;
}

std::string round_trip_overflow_error(std::string_view symbol) {
    std::string text(symbol);
    text.append(": round-trip amounts are out of range");
    return text;
}

bool checked_add_into(int64_t& sum, int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) return false;
    sum = result;
    return true;
}

bool add_fill_to_trip(RoundTrip& trip, const TripFill& fill, const FillAmounts& amounts) {
    const bool buy = fill.side == 'B';
    int64_t& qty = buy ? trip.buy_qty : trip.sell_qty;
    int64_t& value = buy ? trip.buy_value : trip.sell_value;
    // Every sum is worked out before any is kept, so a trip is never left
    // half added to.
    int64_t new_qty = 0;
    int64_t new_value = 0;
    int64_t new_charges = 0;
    int64_t new_fills = 0;
    if (!checked_add_into(new_qty, qty, amounts.qty) ||
        !checked_add_into(new_value, value, amounts.value) ||
        !checked_add_into(new_charges, trip.charges, amounts.charges) ||
        !checked_add_into(new_fills, trip.fills, 1)) {
        return false;
    }
    qty = new_qty;
    value = new_value;
    trip.charges = new_charges;
    trip.fills = new_fills;
    if (fill.off_market) push_reason_once(trip, REASON_OFF_MARKET);
    if (fill.segment == Segment::Cash && is_government_security(fill.symbol, fill.isin)) {
        push_reason_once(trip, REASON_GOVT_SECURITY);
    }
    return true;
}

void push_reason_once(RoundTrip& trip, std::string_view reason) {
    if (std::find(trip.reasons.begin(), trip.reasons.end(), reason) == trip.reasons.end()) {
        trip.reasons.emplace_back(reason);
    }
}

FillAmounts split_fill_amounts(const FillAmounts& amounts, int64_t take) {
    if (take == amounts.qty || amounts.qty == 0) {
        FillAmounts whole = amounts;
        whole.qty = take;
        return whole;
    }
    const int64_t rest = amounts.qty - take;
    if (take < 0 || rest < 0) {
        const std::array<Decimal, 2> weights = {Decimal::from_int(take), Decimal::from_int(rest)};
        return {take, apportion_paise(amounts.value, weights)[0],
                apportion_paise(amounts.charges, weights)[0]};
    }
    const std::array<uint64_t, 2> weights = {static_cast<uint64_t>(take),
                                             static_cast<uint64_t>(rest)};
    std::array<Paise, 2> value{};
    std::array<Paise, 2> charges{};
    apportion_whole_paise_into(amounts.value, weights, value);
    apportion_whole_paise_into(amounts.charges, weights, charges);
    return {take, value[0], charges[0]};
}

void mark_trip_unknown_entry(RoundTrip& trip) {
    push_reason_once(trip, REASON_UNKNOWN_ENTRY);
    trip.exit_date = trip.entry_date;
    trip.exit_time = trip.entry_time;
    trip.exit_ref = trip.entry_ref;
}

namespace {

// |v| for a position size; positions never reach INT64_MIN.
int64_t magnitude(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void apply_fill_to_trip(TripReplayState& state, const PositionKey& key, const TripFill& fill,
                        const FillAmounts& amounts, std::string_view product, bool derivative) {
    const bool buy = fill.side == 'B';
    // A fill that crosses zero closes the trip and applies what is left as a
    // new trip the other way, entered on the same fill: hence the loop.
    FillAmounts left = amounts;
    while (left.qty != 0) {
        const int64_t signed_qty = buy ? left.qty : -left.qty;
        auto found = state.open.find(key);

        if (!derivative && found != state.open.end() && found->second.open_qty < 0 &&
            found->second.entry_date &&
            days_between(*found->second.entry_date, fill.date) >= UNKNOWN_ENTRY_AGE_DAYS) {
            RoundTrip stale = std::move(found->second);
            state.open.erase(found);
            mark_trip_unknown_entry(stale);
            state.closed.push_back(std::move(stale));
            found = state.open.end();
        }

        // The trip under the key is changed where it is; one that closes
        // leaves the map.
        const bool has_position = found != state.open.end() && found->second.open_qty != 0;
        if (has_position && (found->second.open_qty > 0) != buy) {
            RoundTrip& trip = found->second;
            const int64_t take = std::min(magnitude(trip.open_qty), left.qty);
            const FillAmounts part = split_fill_amounts(left, take);
            const FillAmounts rest = {left.qty - take, left.value - part.value,
                                      left.charges - part.charges};
            if (!add_fill_to_trip(trip, fill, part)) {
                if (!state.overflow_symbol) state.overflow_symbol = trip.symbol;
                return;
            }
            trip.open_qty += trip.open_qty > 0 ? -take : take;
            if (trip.open_qty == 0) {
                trip.exit_date = fill.date;
                trip.exit_time = fill.time;
                trip.exit_ref = fill_ref(fill);
                state.closed.push_back(std::move(trip));
                state.open.erase(found);
            }
            if (rest.qty <= 0) return;
            left = rest;
            continue;
        }

        if (!has_position) {
            RoundTrip opened =
                new_trip_from_fill(fill, key.broker_account_id, key.segment, product);
            opened.is_long = buy;
            // A flat trip left under the key gives way to the new one.
            if (found != state.open.end()) {
                found->second = std::move(opened);
            } else {
                found = state.open.emplace(key, std::move(opened)).first;
            }
        }
        RoundTrip& trip = found->second;
        int64_t open_qty = 0;
        if (!checked_add_into(open_qty, trip.open_qty, signed_qty) || open_qty == INT64_MIN ||
            !add_fill_to_trip(trip, fill, left)) {
            if (!state.overflow_symbol) state.overflow_symbol = trip.symbol;
            return;
        }
        trip.open_qty = open_qty;
        trip.max_qty = std::max(trip.max_qty, magnitude(trip.open_qty));
        return;
    }
}

std::vector<RoundTrip> take_open_short_trips(TripReplayState& state) {
    std::vector<RoundTrip> shorts;
    for (auto& [key, trip] : state.open) {
        if (trip.open_qty < 0 && (trip.segment == Segment::Cash || trip.segment == Segment::Mf)) {
            shorts.push_back(std::move(trip));
        }
    }
    state.open.clear();
    return shorts;
}

void extend_with_unknown_entry_trips(std::vector<RoundTrip>& closed, std::vector<RoundTrip> trips) {
    for (RoundTrip& trip : trips) {
        mark_trip_unknown_entry(trip);
        closed.push_back(std::move(trip));
    }
}

namespace {

// A date as one number that orders as the date does, 0 for no date (which
// comes before any date).
uint64_t date_order(const std::optional<Date>& date) {
    if (!date) return 0;
    const auto year = static_cast<uint64_t>(static_cast<int>(date->year()) + 32768);
    return 1 + ((year << 16) | (static_cast<uint64_t>(static_cast<unsigned>(date->month())) << 8) |
                static_cast<unsigned>(date->day()));
}

// The first N bytes of a text as big-endian words, zero-padded: words that
// differ order as the texts do.
template <size_t N>
std::array<uint64_t, N / 8> text_head(std::string_view text) {
    std::array<uint64_t, N / 8> words{};
    const size_t n = std::min(text.size(), N);
    for (size_t i = 0; i < n; ++i) {
        words[i / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(text[i]))
                        << (8 * (7 - i % 8));
    }
    return words;
}

// The order of two texts from their heads, and from the texts themselves
// only when the heads cannot tell.
template <size_t N>
int compare_texts(const std::array<uint64_t, N / 8>& a_head, const std::string& a,
                  const std::array<uint64_t, N / 8>& b_head, const std::string& b) {
    if (a_head != b_head) return a_head < b_head ? -1 : 1;
    // Within the heads, the shorter text is the longer one cut short (its
    // padding bytes are the longer one's zeros).
    if (a.size() <= N && b.size() <= N) {
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<size_t> sorted_round_trip_order(const std::vector<RoundTrip>& trips) {
    // The keys are sorted, stably, with the trips' places, rather than the
    // trips themselves. Each key holds its dates as numbers and the heads
    // of its texts, so that comparing two keys mostly reads neither trip.
    constexpr size_t TIME_HEAD = 8;     // "HH:MM:SS"
    constexpr size_t SYMBOL_HEAD = 16;  // most symbols, whole
    struct SortKey {
        uint64_t exit_date;
        uint64_t entry_date;
        std::array<uint64_t, TIME_HEAD / 8> exit_time;
        std::array<uint64_t, SYMBOL_HEAD / 8> symbol;
        const RoundTrip* trip;
        size_t place;
    };
    std::vector<SortKey> keys;
    keys.reserve(trips.size());
    for (size_t i = 0; i < trips.size(); ++i) {
        const RoundTrip& t = trips[i];
        keys.push_back({date_order(t.exit_date), date_order(t.entry_date),
                        text_head<TIME_HEAD>(t.exit_time), text_head<SYMBOL_HEAD>(t.symbol), &t,
                        i});
    }
    // By exit date, exit time, entry date and symbol, as
    // std::tie(exit_date, exit_time, entry_date, symbol) orders trips.
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        if (a.exit_date != b.exit_date) return a.exit_date < b.exit_date;
        if (const int c = compare_texts<TIME_HEAD>(a.exit_time, a.trip->exit_time, b.exit_time,
                                                   b.trip->exit_time);
            c != 0) {
            return c < 0;
        }
        if (a.entry_date != b.entry_date) return a.entry_date < b.entry_date;
        return compare_texts<SYMBOL_HEAD>(a.symbol, a.trip->symbol, b.symbol, b.trip->symbol) < 0;
    });
    std::vector<size_t> order(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].place;
    return order;
}

void sort_round_trips(std::vector<RoundTrip>& trips) {
    // Each trip is moved once, along the cycles of the order.
    const std::vector<size_t> order = sorted_round_trip_order(trips);
    std::vector<bool> placed(trips.size(), false);
    for (size_t start = 0; start < trips.size(); ++start) {
        if (placed[start] || order[start] == start) continue;
        RoundTrip held = std::move(trips[start]);
        size_t at = start;
        while (order[at] != start) {
            trips[at] = std::move(trips[order[at]]);
            placed[at] = true;
            at = order[at];
        }
        trips[at] = std::move(held);
        placed[at] = true;
    }
}

}  // namespace qm
