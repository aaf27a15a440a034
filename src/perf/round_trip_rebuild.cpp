#include "perf/round_trip_rebuild.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/book.h"
#include "db/derived_inserts.h"
#include "perf/flat_day_charges.h"

namespace qm {
namespace {

constexpr std::string_view OPENING_LOTS_SQL =
    "SELECT IFNULL((SELECT b.id FROM broker_accounts b WHERE b.client_code=o.client_code AND "
    "o.client_code<>'' LIMIT 1),0), "
    "IFNULL((SELECT b.broker||' '||b.client_code FROM broker_accounts b WHERE "
    "b.client_code=o.client_code AND o.client_code<>'' LIMIT 1),''), "
    "o.isin, o.symbol, o.qty, o.acq_date, o.cost "
    "FROM opening_lots o ORDER BY o.acq_date, o.id";

// OR FAIL: the trips are written inside the rebuild's transaction, which a
// failure rolls back whole, so SQLite need not journal the pages a batch
// changes to take back its own rows.
const std::string& insert_round_trip_head() {
    static const std::string head = rebuild_insert_head(
        "round_trips",
        {"key",       "broker_account_id", "broker",     "segment",    "product",   "symbol",
         "side",      "entry_date",        "entry_time", "exit_date",  "exit_time", "max_qty",
         "buy_qty",   "buy_value",         "sell_qty",   "sell_value", "charges",   "excluded",
         "entry_ref", "exit_ref",          "fills"});
    return head;
}
constexpr size_t ROUND_TRIP_COLUMNS = 21;
// Trips written a statement.
constexpr size_t ROUND_TRIP_BATCH = 64;

constexpr std::string_view OPENING_ENTRY_REF = "OPENING:";

// Fills from which the replay runs on a thread of its own.
constexpr size_t REPLAY_THREAD_FROM_FILLS = 1024;

bool is_derivative_segment(std::optional<Segment> segment) {
    return segment == Segment::Fno || segment == Segment::Comm || segment == Segment::Cds;
}

// The earlier of two entry dates, an unknown date counting as the earliest.
std::optional<Date> earlier_entry(std::optional<Date> a, std::optional<Date> b) {
    if (!a || !b) return std::nullopt;
    return std::min(*a, *b);
}

std::string date_text(const std::optional<Date>& date) { return date ? iso_date(*date) : ""; }

// floor(qty × a ÷ b), exactly; 0 when the result does not fit in 64 bits.
int64_t scaled_quantity(int64_t qty, const CorporateAction& action) {
    auto product = Decimal::from_int(qty).checked_mul(action.a);
    if (!product) return 0;
    auto quotient = product->checked_div(action.b);
    if (!quotient) return 0;
    return quotient->round_dp(0, RoundingMode::Floor).to_i64().value_or(0);
}

Status open_opening_holdings(Book& book, TripReplayState& state) {
    auto statement = book.db.prepare_cached(OPENING_LOTS_SQL);
    if (!statement) return fail(std::move(statement).error());
    auto rows = statement->collect_with(map_opening_lot_trip_row);
    if (!rows) return fail(std::move(rows).error());
    for (const OpeningLotTripRow& lot : *rows) {
        PositionKey key{lot.broker_account_id, Segment::Cash,
                        instrument_identity(lot.isin, lot.symbol)};
        auto found = state.open.find(key);
        if (found == state.open.end()) {
            RoundTrip trip;
            trip.broker = lot.broker;
            trip.symbol = lot.symbol;
            trip.entry_ref = std::string(OPENING_ENTRY_REF);
            trip.product = std::string(PRODUCT_DELIVERY);
            trip.broker_account_id = lot.broker_account_id;
            trip.entry_date = parse_iso_date(lot.acq_date);
            trip.is_long = true;
            trip.segment = Segment::Cash;
            found = state.open.emplace(std::move(key), std::move(trip)).first;
        }
        RoundTrip& trip = found->second;
        if (!checked_add_into(trip.open_qty, trip.open_qty, lot.qty) ||
            !checked_add_into(trip.buy_qty, trip.buy_qty, lot.qty) ||
            !checked_add_into(trip.buy_value, trip.buy_value, lot.cost) ||
            !checked_add_into(trip.fills, trip.fills, 1)) {
            return fail(round_trip_overflow_error(trip.symbol));
        }
        trip.max_qty = std::max(trip.max_qty, trip.open_qty);
    }
    return {};
}

// Records the first trip whose sums would leave the 64-bit range.
void note_overflow(TripReplayState& state, std::string_view symbol) {
    if (!state.overflow_symbol) state.overflow_symbol = std::string(symbol);
}

// Adds the sums of `from` to `into` (positions, purchases, sales, charges):
// false, with `into` unchanged, when one would leave the 64-bit range.
bool add_trip_sums(RoundTrip& into, const RoundTrip& from) {
    RoundTrip sum = into;
    if (!checked_add_into(sum.open_qty, into.open_qty, from.open_qty) ||
        !checked_add_into(sum.buy_qty, into.buy_qty, from.buy_qty) ||
        !checked_add_into(sum.buy_value, into.buy_value, from.buy_value) ||
        !checked_add_into(sum.sell_qty, into.sell_qty, from.sell_qty) ||
        !checked_add_into(sum.sell_value, into.sell_value, from.sell_value) ||
        !checked_add_into(sum.charges, into.charges, from.charges)) {
        return false;
    }
    into.open_qty = sum.open_qty;
    into.buy_qty = sum.buy_qty;
    into.buy_value = sum.buy_value;
    into.sell_qty = sum.sell_qty;
    into.sell_value = sum.sell_value;
    into.charges = sum.charges;
    return true;
}

// The part of one cash or fund fill that goes to the day's intraday trip or
// to the delivery position.
struct FillPart {
    const TripFill* fill = nullptr;
    FillAmounts amounts;
};

// The cash and fund fills of one day under one position key, in day order.
struct DayGroup {
    PositionKey key;
    std::vector<const TripFill*> fills;
};

// The lists of the day-by-day replay, kept with their room from one day
// and group to the next.
struct ReplayScratch {
    std::vector<DayGroup> groups;  // the first `used` are the day's
    size_t used = 0;
    std::map<PositionKey, size_t> group_of_key;
    std::vector<FillPart> intraday;
    std::vector<FillPart> delivery;
    std::vector<uint64_t> weights;
    std::vector<Paise> shares;
    PositionKey contract;
};

// |v| of a paise amount, INT64_MIN included.
uint64_t magnitude_of(Paise v) {
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

void reshare_part_charges(std::vector<FillPart>& parts, Paise total, ReplayScratch& scratch) {
    if (parts.empty()) return;
    scratch.weights.clear();
    for (const FillPart& part : parts) scratch.weights.push_back(magnitude_of(part.amounts.value));
    scratch.shares.resize(parts.size());
    apportion_whole_paise_into(total, scratch.weights, scratch.shares);
    for (size_t i = 0; i < parts.size(); ++i) parts[i].amounts.charges = scratch.shares[i];
}

// Opening holdings of no known account pass to the first account that sells
// more than it holds of them.
void hand_over_unowned_holdings(TripReplayState& state, const DayGroup& group,
                                const FillPart& part) {
    const PositionKey& key = group.key;
    if (part.fill->side != 'S' || key.broker_account_id == 0) return;
    auto here = state.open.find(key);
    const int64_t held = here == state.open.end() ? 0 : here->second.open_qty;
    if (held >= part.amounts.qty) return;
    auto unowned = state.open.find(PositionKey{0, key.segment, key.instrument});
    if (unowned == state.open.end() || unowned->second.open_qty <= 0) return;

    RoundTrip taken = std::move(unowned->second);
    state.open.erase(unowned);
    if (here == state.open.end() || here->second.open_qty < 1) {
        taken.broker = part.fill->broker;
        taken.broker_account_id = key.broker_account_id;
        state.open.insert_or_assign(key, std::move(taken));
        return;
    }
    RoundTrip& trip = here->second;
    // The holdings handed over have sold nothing yet.
    taken.sell_qty = 0;
    taken.sell_value = 0;
    if (!add_trip_sums(trip, taken)) {
        note_overflow(state, trip.symbol);
        return;
    }
    trip.max_qty = std::max(trip.max_qty, trip.open_qty);
    trip.entry_date = earlier_entry(trip.entry_date, taken.entry_date);
}

// Separates the group's same-day round trips (the smaller of what it bought
// and sold, in the cash segment) into an intraday trip and replays the rest
// against the delivery position.
void replay_cash_group(TripReplayState& state, const DayGroup& group, Date day,
                       ReplayScratch& scratch) {
    int64_t bought = 0;
    int64_t sold = 0;
    for (const TripFill* fill : group.fills) {
        if (fill->off_market) continue;
        if (fill->side == 'B' && !checked_add_into(bought, bought, fill->qty)) {
            return note_overflow(state, fill->symbol);
        }
        if (fill->side == 'S' && !checked_add_into(sold, sold, fill->qty)) {
            return note_overflow(state, fill->symbol);
        }
    }
    const int64_t intraday_qty = group.key.segment == Segment::Cash ? std::min(bought, sold) : 0;

    std::vector<FillPart>& intraday = scratch.intraday;
    std::vector<FillPart>& delivery = scratch.delivery;
    intraday.clear();
    delivery.clear();
    int64_t buy_budget = intraday_qty;
    int64_t sell_budget = intraday_qty;
    for (const TripFill* fill : group.fills) {
        int64_t take = 0;
        if (!fill->off_market) {
            int64_t& budget = fill->side == 'B' ? buy_budget : sell_budget;
            take = std::min(fill->qty, budget);
            budget -= take;
        }
        const FillAmounts whole = fill_amounts(*fill);
        FillAmounts same_day;
        if (take > 0) {
            same_day = split_fill_amounts(whole, take);
            intraday.push_back({fill, same_day});
        }
        if (fill->qty - take > 0) {
            delivery.push_back({fill, FillAmounts{fill->qty - take, whole.value - same_day.value,
                                                  whole.charges - same_day.charges}});
        }
    }

    if (!intraday.empty()) {
        // The note charged the intraday portion at its own rates: share those
        // charges over the intraday parts and the rest over the delivery parts.
        Paise intraday_charges = 0;
        Paise delivery_charges = 0;
        for (const TripFill* fill : group.fills) {
            int64_t delivery_part = 0;
            if (!checked_add_into(intraday_charges, intraday_charges, fill->intraday_charges) ||
                __builtin_sub_overflow(fill->charges, fill->intraday_charges, &delivery_part) ||
                !checked_add_into(delivery_charges, delivery_charges, delivery_part)) {
                return note_overflow(state, fill->symbol);
            }
        }
        reshare_part_charges(intraday, intraday_charges, scratch);
        reshare_part_charges(delivery, delivery_charges, scratch);

        const TripFill& first = *intraday.front().fill;
        const TripFill& last = *intraday.back().fill;
        RoundTrip trip = new_trip_from_fill(first, group.key.broker_account_id, group.key.segment,
                                            PRODUCT_INTRADAY);
        trip.is_long = first.side == 'B';
        for (const FillPart& part : intraday) {
            if (!add_fill_to_trip(trip, *part.fill, part.amounts)) {
                return note_overflow(state, trip.symbol);
            }
        }
        trip.max_qty = intraday_qty;
        trip.exit_date = day;
        trip.exit_time = last.time;
        trip.exit_ref = fill_ref(last);
        state.closed.push_back(std::move(trip));
    }

    for (const FillPart& part : delivery) {
        const std::string_view product =
            product_label(group.key.segment, part.fill->symbol, part.fill->isin);
        hand_over_unowned_holdings(state, group, part);
        apply_fill_to_trip(state, group.key, *part.fill, part.amounts, product, false);
        if (state.overflow_symbol) return;
    }
}

void replay_day(TripReplayState& state, std::span<const TripFill> day_fills, Date day,
                ReplayScratch& scratch) {
    std::vector<DayGroup>& groups = scratch.groups;
    scratch.used = 0;
    scratch.group_of_key.clear();
    DayGroup* last = nullptr;
    for (const TripFill& fill : day_fills) {
        if (is_derivative_segment(fill.segment)) continue;
        PositionKey key{fill.broker_account_id, fill.segment,
                        instrument_identity(fill.isin, fill.symbol)};
        // A note's fills of one instrument mostly follow each other: the
        // group of the fill before is tried first.
        if (last != nullptr && last->key == key) {
            last->fills.push_back(&fill);
            continue;
        }
        auto [slot, added] = scratch.group_of_key.try_emplace(key, scratch.used);
        if (added) {
            if (scratch.used == groups.size()) groups.emplace_back();
            DayGroup& group = groups[scratch.used++];
            group.key = std::move(key);
            group.fills.clear();
        }
        last = &groups[slot->second];
        last->fills.push_back(&fill);
    }
    for (size_t g = 0; g < scratch.used; ++g) {
        replay_cash_group(state, groups[g], day, scratch);
        if (state.overflow_symbol) return;
    }

    // A derivative position is keyed by its contract; the key's text keeps
    // its room from one fill to the next.
    PositionKey& contract = scratch.contract;
    for (const TripFill& fill : day_fills) {
        if (!is_derivative_segment(fill.segment)) continue;
        contract.broker_account_id = fill.broker_account_id;
        contract.segment = fill.segment;
        contract.instrument.assign(fill.symbol);
        apply_fill_to_trip(state, contract, fill, fill_amounts(fill),
                           product_label(fill.segment, fill.symbol, fill.isin), true);
        if (state.overflow_symbol) return;
    }
}

}  // namespace

namespace {
// The texts of a trip's row that the trip does not hold itself, kept until
// its statement has run.
struct TripTexts {
    std::string key;
    std::string entry_date;
    std::string exit_date;
    std::string excluded;
};

void append_number(std::string& text, int64_t number) {
    const fmt::format_int digits(number);
    text.append(digits.data(), digits.size());
}

// What a trip's key is numbered under: the fields of its prefix text,
// which that text tells apart exactly (the date, when there is one, is its
// last ten characters).
bool same_prefix(const RoundTrip& a, const RoundTrip& b) {
    return a.broker_account_id == b.broker_account_id && a.segment == b.segment &&
           a.entry_date == b.entry_date && a.symbol == b.symbol;
}

uint64_t prefix_hash(const RoundTrip& trip) {
    uint64_t h = std::hash<std::string_view>{}(trip.symbol);
    const auto mix = [&h](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<uint64_t>(trip.broker_account_id));
    mix(trip.segment ? 1 + static_cast<uint64_t>(*trip.segment) : 0);
    if (trip.entry_date) {
        const Date& d = *trip.entry_date;
        mix((static_cast<uint64_t>(static_cast<int>(d.year())) << 9) |
            (static_cast<unsigned>(d.month()) << 5) | static_cast<unsigned>(d.day()));
    }
    return h;
}

// The number of each trip's key: how many trips of its prefix come up to
// and including it, in the order given. Counted in a table of its own,
// open-addressed, that holds for each prefix its first trip and its count.
std::vector<int64_t> trip_key_numbers(std::span<const RoundTrip* const> trips) {
    struct Slot {
        uint64_t hash = 0;
        const RoundTrip* first = nullptr;  // null: the slot is free
        int64_t count = 0;
    };
    size_t capacity = 16;
    while (capacity < trips.size() * 2) capacity *= 2;
    std::vector<Slot> slots(capacity);
    const size_t mask = capacity - 1;
    std::vector<int64_t> numbers(trips.size());
    for (size_t i = 0; i < trips.size(); ++i) {
        const RoundTrip& trip = *trips[i];
        const uint64_t hash = prefix_hash(trip);
        for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.first == nullptr) {
                slot = Slot{hash, &trip, 1};
                numbers[i] = 1;
                break;
            }
            if (slot.hash == hash && same_prefix(*slot.first, trip)) {
                numbers[i] = ++slot.count;
                break;
            }
        }
    }
    return numbers;
}

// Writes the trips in the order given, under their keys.
Status store_trip_rows(Book& book, std::span<const RoundTrip* const> trips) {
    // Numbered per prefix in the order written, so that the same data gives
    // the same keys on every rebuild.
    const std::vector<int64_t> numbers = trip_key_numbers(trips);
    static const std::string batch_sql =
        multi_row_insert_sql(insert_round_trip_head(), ROUND_TRIP_COLUMNS, ROUND_TRIP_BATCH);
    static const std::string single_sql =
        multi_row_insert_sql(insert_round_trip_head(), ROUND_TRIP_COLUMNS, 1);
    // Each statement is taken once and run again for every batch; binding
    // anew restarts it.
    std::optional<Statement> batch;
    std::optional<Statement> single;
    std::vector<TripTexts> texts(ROUND_TRIP_BATCH);
    size_t next = 0;
    while (next < trips.size()) {
        // Whole batches, then the rest one by one; the rows go in the
        // order given, so the ids do too.
        const size_t rows = trips.size() - next >= ROUND_TRIP_BATCH ? ROUND_TRIP_BATCH : 1;
        std::optional<Statement>& insert = rows == ROUND_TRIP_BATCH ? batch : single;
        if (!insert) {
            auto prepared =
                book.db.prepare_cached(rows == ROUND_TRIP_BATCH ? batch_sql : single_sql);
            if (!prepared) return fail(std::move(prepared).error());
            insert.emplace(std::move(*prepared));
        }
        for (size_t row = 0; row < rows; ++row) {
            const RoundTrip& trip = *trips[next + row];
            TripTexts& text = texts[row];
            std::string_view segment = trip.segment ? segment_code(*trip.segment) : "";
            // Bound in place, an empty view must still point at a text, or
            // it binds NULL.
            if (segment.empty()) segment = "";
            text.entry_date = date_text(trip.entry_date);
            text.exit_date = date_text(trip.exit_date);
            const int64_t number = numbers[next + row];
            // "{account}|{segment}|{symbol}|{entry date}|{number}"
            text.key.clear();
            append_number(text.key, trip.broker_account_id);
            text.key.append(1, '|').append(segment).append(1, '|').append(trip.symbol);
            text.key.append(1, '|').append(text.entry_date).append(1, '|');
            append_number(text.key, number);
            text.excluded.clear();
            for (size_t r = 0; r < trip.reasons.size(); ++r) {
                if (r > 0) text.excluded.append("; ");
                text.excluded.append(trip.reasons[r]);
            }
            const int first = static_cast<int>(row * ROUND_TRIP_COLUMNS) + 1;
            insert->bind(first, TextRef{text.key})
                .bind(first + 1, trip.broker_account_id)
                .bind(first + 2, TextRef{trip.broker})
                .bind(first + 3, TextRef{segment})
                .bind(first + 4, TextRef{trip.product})
                .bind(first + 5, TextRef{trip.symbol})
                .bind(first + 6, TextRef{trip.is_long ? "L" : "S"})
                .bind(first + 7, TextRef{text.entry_date})
                .bind(first + 8, TextRef{trip.entry_time})
                .bind(first + 9, TextRef{text.exit_date})
                .bind(first + 10, TextRef{trip.exit_time})
                .bind(first + 11, trip.max_qty)
                .bind(first + 12, trip.buy_qty)
                .bind(first + 13, trip.buy_value)
                .bind(first + 14, trip.sell_qty)
                .bind(first + 15, trip.sell_value)
                .bind(first + 16, trip.charges)
                .bind(first + 17, TextRef{text.excluded})
                .bind(first + 18, TextRef{trip.entry_ref})
                .bind(first + 19, TextRef{trip.exit_ref})
                .bind(first + 20, trip.fills);
        }
        if (auto written = insert->run(); !written) return fail(std::move(written).error());
        next += rows;
    }
    return {};
}
}  // namespace

Status store_round_trips(Book& book, const std::vector<RoundTrip>& trips) {
    std::vector<const RoundTrip*> rows;
    rows.reserve(trips.size());
    for (const RoundTrip& trip : trips) rows.push_back(&trip);
    return store_trip_rows(book, rows);
}

Result<OpeningLotTripRow> map_opening_lot_trip_row(Statement& row) {
    OpeningLotTripRow lot;
    lot.broker_account_id = row.column_int64(0);
    lot.broker = row.column_text(1);
    lot.isin = row.column_text(2);
    lot.symbol = row.column_text(3);
    lot.qty = row.column_int64(4);
    lot.acq_date = row.column_text(5);
    lot.cost = row.column_int64(6);
    if (auto read = row.status(); !read) return fail(std::move(read).error());
    return lot;
}

bool is_corporate_action_target(const CorporateAction& action, const PositionKey& key,
                                const RoundTrip& trip) {
    return key.segment == Segment::Cash && trip.symbol == action.symbol && trip.open_qty > 0;
}

void apply_corporate_action_to_trips(TripReplayState& state, const CorporateAction& action,
                                     const std::map<std::string, std::string>& isin_by_symbol) {
    // Without b the ratio means nothing; the positions are left as they are
    // rather than scaled to nothing.
    if (action.b.is_zero()) return;

    std::vector<PositionKey> targets;
    for (const auto& [key, trip] : state.open) {
        if (is_corporate_action_target(action, key, trip)) targets.push_back(key);
    }
    for (const PositionKey& key : targets) {
        auto found = state.open.find(key);
        if (found == state.open.end()) continue;
        RoundTrip trip = std::move(found->second);
        state.open.erase(found);

        PositionKey destination = key;
        const int64_t scaled = scaled_quantity(trip.open_qty, action);
        // Split, consolidation and merger replace the open quantity by the
        // scaled one; a bonus adds the scaled one to it.
        const bool bonus = action.kind == CorporateActionKind::Bonus;
        int64_t added = scaled;
        int64_t buy_qty = 0;
        int64_t open_qty = scaled;
        if ((!bonus && __builtin_sub_overflow(scaled, trip.open_qty, &added)) ||
            !checked_add_into(buy_qty, trip.buy_qty, added) ||
            (bonus && !checked_add_into(open_qty, trip.open_qty, scaled))) {
            note_overflow(state, trip.symbol);
            return;
        }
        trip.buy_qty = buy_qty;
        trip.open_qty = open_qty;
        switch (action.kind) {
            case CorporateActionKind::Split:
            case CorporateActionKind::Consolidation:
            case CorporateActionKind::Bonus:
                break;
            case CorporateActionKind::Merger: {
                trip.symbol = action.into_symbol;
                auto isin = isin_by_symbol.find(action.into_symbol);
                destination.instrument = instrument_identity(
                    isin == isin_by_symbol.end() ? std::string_view() : isin->second,
                    action.into_symbol);
                break;
            }
        }
        push_reason_once(trip, REASON_CORPORATE_ACTION);
        trip.max_qty = std::max(trip.max_qty, trip.open_qty);
        if (trip.open_qty == 0) continue;

        auto there = state.open.find(destination);
        if (there == state.open.end() || there->second.open_qty < 1) {
            state.open.insert_or_assign(destination, std::move(trip));
            continue;
        }
        RoundTrip& held = there->second;
        if (!add_trip_sums(held, trip)) {
            note_overflow(state, held.symbol);
            return;
        }
        held.max_qty = std::max(held.max_qty, held.open_qty);
        push_reason_once(held, REASON_CORPORATE_ACTION);
        held.entry_date = earlier_entry(held.entry_date, trip.entry_date);
    }
}

namespace {

// The replay itself: every fill, day by day, with the corporate actions of
// each day applied before its fills, from the opening holdings in `state`.
// Reads nothing from the book. Gives the closed trips, then those the fills
// leave open short.
Result<std::vector<RoundTrip>> replay_fills(TripReplayState state, std::span<const TripFill> all,
                                            const std::vector<CorporateAction>& actions,
                                            Date books_from) {
    // Room once for one closed trip per two fills, which books mostly stay
    // under, rather than at every doubling of the list. Room for one per
    // fill would pass 32 MiB on large books, which the allocator maps
    // afresh, every page faulted in again, at each rebuild.
    state.closed.reserve(all.size() / 2 + 16);

    // Mergers name only the symbol they merge into; the fills know its ISIN
    // (the last one given for it). Only those symbols are looked up, so only
    // theirs are kept. A fill of the symbol and ISIN just recorded changes
    // nothing.
    std::map<std::string, std::string> isin_by_symbol;
    std::set<std::string_view> merged_into;
    for (const CorporateAction& action : actions) {
        if (action.kind == CorporateActionKind::Merger) merged_into.insert(action.into_symbol);
    }
    if (!merged_into.empty()) {
        const TripFill* recorded = nullptr;
        for (const TripFill& fill : all) {
            if (fill.isin.empty()) continue;
            if (recorded && recorded->symbol == fill.symbol && recorded->isin == fill.isin) {
                continue;
            }
            if (!merged_into.contains(fill.symbol)) continue;
            isin_by_symbol.insert_or_assign(fill.symbol, fill.isin);
            recorded = &fill;
        }
    }

    size_t next_action = 0;
    ReplayScratch scratch;
    for (size_t start = 0; start < all.size();) {
        const Date day = all[start].date;
        size_t end = start + 1;
        while (end < all.size() && all[end].date == day) ++end;

        for (; next_action < actions.size() && actions[next_action].ex_date <= day; ++next_action) {
            const CorporateAction& action = actions[next_action];
            // Actions up to the start of the books are already in the
            // opening holdings.
            if (action.ex_date > books_from) {
                apply_corporate_action_to_trips(state, action, isin_by_symbol);
            }
        }
        replay_day(state, all.subspan(start, end - start), day, scratch);
        if (state.overflow_symbol) return fail(round_trip_overflow_error(*state.overflow_symbol));
        start = end;
    }

    std::vector<RoundTrip> closed = std::move(state.closed);
    extend_with_unknown_entry_trips(closed, take_open_short_trips(state));
    return closed;
}

}  // namespace

Result<RoundTripReplay> RoundTripReplay::start(Book& book, const std::vector<TripFill>& fills) {
    TripReplayState state;
    if (auto opened = open_opening_holdings(book, state); !opened) {
        return fail(std::move(opened).error());
    }
    auto actions = load_corporate_actions(book);
    if (!actions) return fail(std::move(actions).error());

    RoundTripReplay replay;
    const std::span<const TripFill> all(fills);
    const Date books_from = book.books_from;
    // Shared, so that what the replay starts from is still whole when no
    // thread could be started for it.
    auto inputs = std::make_shared<std::pair<TripReplayState, std::vector<CorporateAction>>>(
        std::move(state), std::move(*actions));
    auto run = [inputs, all, books_from] {
        return replay_fills(std::move(inputs->first), all, inputs->second, books_from);
    };
    // Few fills replay in less time than a thread takes to start: they, and
    // any without a thread to spare, replay when the trips are taken.
    if (fills.size() < REPLAY_THREAD_FROM_FILLS) {
        replay.trips_ = std::async(std::launch::deferred, run);
        return replay;
    }
    try {
        replay.trips_ = std::async(std::launch::async, run);
    } catch (const std::system_error&) {
        replay.trips_ = std::async(std::launch::deferred, run);
    }
    return replay;
}

RoundTripReplay::~RoundTripReplay() {
    // A replay nobody took is waited for, as it reads the fills; one that
    // never started is left so.
    if (trips_.valid() &&
        trips_.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
        trips_.wait();
    }
}

Result<std::vector<RoundTrip>> RoundTripReplay::take() { return trips_.get(); }

Status store_replayed_round_trips(Book& book, RoundTripReplay& replay) {
    auto replayed = replay.take();
    if (!replayed) return fail(std::move(replayed).error());
    if (auto wiped = book.db.exec("DELETE FROM round_trips"); !wiped) return wiped;
    std::vector<RoundTrip> closed = std::move(*replayed);
    if (auto charged = load_flat_day_charges(book, closed); !charged) return charged;
    // Written in sorted order where they lie, rather than moved into it.
    std::vector<const RoundTrip*> sorted;
    sorted.reserve(closed.size());
    for (const size_t place : sorted_round_trip_order(closed)) sorted.push_back(&closed[place]);
    return store_trip_rows(book, sorted);
}

Status rebuild_round_trips(Book& book, const std::vector<TripFill>& fills) {
    auto replay = RoundTripReplay::start(book, fills);
    if (!replay) return fail(std::move(replay).error());
    return store_replayed_round_trips(book, *replay);
}

}  // namespace qm
