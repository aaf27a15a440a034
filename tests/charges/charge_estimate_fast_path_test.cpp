// A note's charges grouped by sorting the fills once per note, against the
// per-head ordered map of groups it replaced (kept here as the reference),
// over generated rate lists and fills: orders that repeat across rows and
// kinds, caps, per-order amounts, rupee rounding and values too large to sum.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "charges/charge_estimate.h"
#include "charges/charge_overrides.h"
#include "charges/charge_rate_lookup.h"
#include "db/charge_rates.h"
#include "money/decimal.h"

namespace qm {
namespace {

// Multiplies before dividing, so 30000 at 0.03 goes through 900 to 9. Either step can leave the
// decimal's range, and the empty result then tells the caller that the head cannot be priced.
std::optional<Decimal> percent_of(const Decimal& value, const Decimal& pct) {
    auto product = value.checked_mul(pct);
    if (!product) return std::nullopt;
    return product->checked_div(Decimal::from_int(100));
}

// The running percentage total of one order under one rate row. The pointer is set as soon as a
// fill joins the group, so it is not null when the groups are totalled.
struct OrderGroup {
    const ChargeRate* rate = nullptr;
    Decimal sum;
};

// Works in two passes: the fills are summed into groups, then each group gets its per-order amount
// and cap before joining the total. The cap needs the order's full sum, so it cannot be applied
// fill by fill.
Paise mapped_head(std::span<const ChargeRate> rates, std::string_view head, std::string_view broker,
                  Date trade_date, std::span<const ChargeFill> fills) {
    // The key is the order ID and the row's position in the list, which is unique even when rows
    // share an ID. The views point into the fills, which must outlive the map.
    std::map<std::pair<std::string_view, size_t>, OrderGroup> groups;
    bool round_to_rupee = false;
    bool in_range = true;
    for (const ChargeFill& fill : fills) {
        const ChargeRate* rate = find_charge_rate(rates, head, broker, trade_date, fill);
        // A fill that no row matches opens no group, so it cannot bring in a per-order amount.
        if (rate == nullptr) continue;
        // One rupee-rounded row among those used is enough to round the whole head.
        round_to_rupee = round_to_rupee || rate->rounding == ChargeRounding::RoundRupee;
        // The group exists from here on even if the fill adds nothing, so an order priced at 0
        // percent still pays its per-order amount.
        OrderGroup& group = groups[{fill.order_id, static_cast<size_t>(rate - rates.data())}];
        group.rate = rate;
        auto part = percent_of(fill.value, rate->pct);
        auto sum = part ? group.sum.checked_add(*part) : std::nullopt;
        if (!sum) {
            // Once set, this flag decides the result; the loop merely goes on to the next fill.
            in_range = false;
            continue;
        }
        group.sum = *sum;
    }
    Decimal total;
    for (const auto& [key, group] : groups) {
        // The per-order amount goes in before the cap is compared, so 20 per order with a cap of
        // 0.5 comes to 0.5.
        auto amount = group.sum.checked_add(group.rate->per_order);
        if (!amount) {
            in_range = false;
            break;
        }
        if (group.rate->max_per_order && *group.rate->max_per_order < *amount) {
            amount = *group.rate->max_per_order;
        }
        auto next = total.checked_add(*amount);
        if (!next) {
            in_range = false;
            break;
        }
        total = *next;
    }
    // A head that went out of range at any point counts as 0 as a whole, not as the part summed so
    // far.
    if (!in_range) return 0;
    // Rounds the head's total, not the groups: two orders of 0.30 make 0.60 and so 1 rupee, where
    // rounding each would give 0.
    if (round_to_rupee) total = total.round_dp(0, RoundingMode::HalfAwayFromZero);
    return to_paise(total);
}

// Prices the heads in list order and leaves GST for last, because its base is made of the other
// heads' finished amounts.
std::vector<EstimatedCharge> mapped_estimate(std::span<const ChargeRate> rates,
                                             std::string_view broker, Date trade_date,
                                             std::span<const ChargeFill> fills) {
    std::vector<EstimatedCharge> charges;
    // Adds up amounts already rounded to whole paise, so GST is charged on what the note shows.
    Decimal gst_base_paise;
    for (std::string_view head_text : CHARGE_RATE_HEADS) {
        if (head_text == "GST") continue;
        const Paise amount = mapped_head(rates, head_text, broker, trade_date, fills);
        const ChargeHead head = *parse_charge_head(head_text);
        if (head == ChargeHead::Brokerage || head == ChargeHead::Exch ||
            head == ChargeHead::Clearing || head == ChargeHead::Sebi) {
            gst_base_paise = *gst_base_paise.checked_add(Decimal::from_int(amount));
        }
        // A head of 0 leaves no line, whether no row matched, the sum rounded away or it went out
        // of range.
        if (amount != 0) charges.push_back({head, amount});
    }
    // The probe below copies from the first fill, so an empty list has to leave here.
    if (fills.empty()) return charges;
    // GST is looked up once for the note. The stars in exchange, product and side keep out GST
    // rows that name one of these; the segment is taken from the first fill.
    ChargeFill probe{fills.front().order_id, "*", "*",
                     fills.front().value,    '*', fills.front().segment};
    const ChargeRate* gst = find_charge_rate(rates, "GST", broker, trade_date, probe);
    if (gst == nullptr) return charges;
    // Turns paise back into rupees: 1705 becomes 17.05, which at 18 percent is 3.069 and ends as
    // 307 paise.
    auto base = gst_base_paise.checked_div(Decimal::from_int(100));
    auto tax = base ? percent_of(*base, gst->pct) : std::nullopt;
    const Paise amount = tax ? to_paise(*tax) : 0;
    if (amount != 0) charges.push_back({ChargeHead::Igst, amount});
    return charges;
}

// Returns a reference into the array, which must outlive its use. The distribution's results may
// differ between standard libraries, so a failing list number is repeatable with the same library.
template <typename T, size_t N>
const T& pick(std::mt19937_64& random, const std::array<T, N>& choices) {
    return choices[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

Decimal decimal(std::string_view text) { return *Decimal::parse(text); }

TEST(FastPathsEqual, NoteChargesGroupAsTheOrderedMapGrouped) {
    // A fixed seed makes each run draw the same lists, so the number in a failure message leads
    // back to its case.
    std::mt19937_64 random(1227);
    constexpr std::array<std::string_view, 3> SEGMENTS = {"*", "CASH", "FNO"};
    constexpr std::array<std::string_view, 4> PRODUCTS = {"*", "DEL", "INTRA", "OPT"};
    constexpr std::array<std::string_view, 3> EXCHANGES = {"*", "NSE", "BSE"};
    constexpr std::array<std::string_view, 3> SIDES = {"*", "B", "S"};
    // The last entry here and in the values is far larger than the rest. It is drawn on its own at
    // low odds, so sums out of range occur without drowning the ordinary ones.
    constexpr std::array<std::string_view, 6> PCTS = {
        "0", "0.03", "0.1", "2.5", "0.00325", "79228162514264337593543950.335"};
    constexpr std::array<std::string_view, 5> VALUES = {"0", "1234.50", "99999.99",
                                                        "0.3333333333333333333333333333",
                                                        "79228162514264337593543950335"};
    // These IDs are easily confused: a shared prefix, an empty text, another case, a trailing
    // space. Each must remain an order of its own.
    constexpr std::array<std::string_view, 6> ORDERS = {"O1", "O2", "O10", "", "o1", "O1 "};
    constexpr std::array<Segment, 2> FILL_SEGMENTS = {Segment::Cash, Segment::Fno};
    const Date date = make_date(2024, 6, 3);
    size_t charged = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<ChargeRate> rates(random() % 30);
        for (ChargeRate& rate : rates) {
            rate.broker = random() % 4 == 0 ? "ZERODHA" : "*";
            rate.segment = pick(random, SEGMENTS);
            rate.product = pick(random, PRODUCTS);
            rate.exchange = pick(random, EXCHANGES);
            rate.side = pick(random, SIDES);
            // The index runs to 7, so the list of heads must hold at least eight entries.
            rate.head = random() % 6 == 0 ? "GST" : std::string(CHARGE_RATE_HEADS[random() % 8]);
            rate.pct = random() % 20 == 0 ? decimal(PCTS.back()) : decimal(PCTS[random() % 5]);
            rate.per_order = random() % 3 == 0 ? decimal("20") : Decimal();
            if (random() % 3 == 0) rate.max_per_order = decimal(random() % 2 ? "20" : "0.5");
            rate.rounding =
                random() % 4 == 0 ? ChargeRounding::RoundRupee : ChargeRounding::RoundPaise;
            // Falls on the trade date or up to two days before it, so rows that are otherwise
            // alike compete by date.
            rate.effective_from = add_days(date, -static_cast<int>(random() % 3));
        }
        std::vector<ChargeFill> fills(random() % 25);
        for (ChargeFill& fill : fills) {
            fill.order_id = pick(random, ORDERS);
            // Skips the first entry, the star, which is a wildcard in rate rows and not a value of
            // a real fill.
            fill.exchange = std::string(EXCHANGES[1 + random() % 2]);
            fill.product = std::string(PRODUCTS[1 + random() % 3]);
            fill.value =
                random() % 30 == 0 ? decimal(VALUES.back()) : decimal(VALUES[random() % 4]);
            fill.side = random() % 2 == 0 ? 'B' : 'S';
            fill.segment = pick(random, FILL_SEGMENTS);
        }
        const std::vector<EstimatedCharge> wanted = mapped_estimate(rates, "ZERODHA", date, fills);
        // Through one index for several notes, as the stage does, and alone.
        ASSERT_EQ(estimate_note_charges(rates, "ZERODHA", date, fills), wanted) << "list " << n;
        const ChargeRateIndex index(rates);
        ASSERT_EQ(estimate_note_charges(index, "ZERODHA", date, fills), wanted) << "list " << n;
        // The same index is used a second time to show that pricing one note does not change the
        // answer for the next.
        ASSERT_EQ(estimate_note_charges(index, "ZERODHA", date, fills), wanted) << "list " << n;
        if (!wanted.empty()) ++charged;
    }
    // Two empty results are equal as well, so this makes sure that a good share of the lists
    // produced charges at all.
    EXPECT_GT(charged, 1000u);
}

}  // namespace
}  // namespace qm
