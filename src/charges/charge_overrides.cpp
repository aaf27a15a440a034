/*
 * Reads the amounts pinned for one account, day and segment from the database and lays them over a
 * list of estimated charges. Loading keeps each head as its stored text. That text is turned into
 * a ChargeHead only when the overrides are applied, so a row with an unknown head loads without an
 * error and then has no effect.
 */
#include "charges/charge_overrides.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "db/book.h"

namespace qm {

namespace {

constexpr std::array<std::pair<std::string_view, ChargeHead>, 9> HEAD_TEXTS = {{
    {"BROKERAGE", ChargeHead::Brokerage},
    {"EXCH", ChargeHead::Exch},
    {"CLEARING", ChargeHead::Clearing},
    {"GST", ChargeHead::Igst},
    {"STT", ChargeHead::Stt},
    {"CTT", ChargeHead::Ctt},
    {"SEBI", ChargeHead::Sebi},
    {"STAMP", ChargeHead::Stamp},
    {"OTHER", ChargeHead::Other},
}};

}  // namespace

std::optional<ChargeHead> parse_charge_head(std::string_view text) {
    for (const auto& [name, head] : HEAD_TEXTS) {
        if (name == text) return head;
    }
    return std::nullopt;
}

Result<std::vector<ChargeOverride>> load_charge_overrides(Book& book, int64_t broker_account_id,
                                                          Date trade_date, Segment segment) {
    auto rows = book.db.query_all<std::tuple<std::string, int64_t>>(
        "SELECT head, amount FROM charge_overrides WHERE broker_account_id=?1 AND "
        "trade_date=?2 AND segment=?3",
        broker_account_id, iso_date(trade_date), std::string(segment_code(segment)));
    if (!rows) return fail(std::move(rows).error());
    std::vector<ChargeOverride> overrides;
    overrides.reserve(rows->size());
    for (auto& [head, amount] : *rows) overrides.push_back({std::move(head), amount});
    return overrides;
}

void apply_charge_overrides(std::vector<EstimatedCharge>& charges,
                            std::span<const ChargeOverride> overrides) {
    for (const ChargeOverride& pinned : overrides) {
        const auto head = parse_charge_head(pinned.head);
        if (!head) continue;
        // Erasing before appending leaves a single line for the head: with STT estimated at 120
        // and pinned at 100, the 120 goes and 100 is added at the end. If two overrides name the
        // same head, the later one removes the line of the earlier.
        std::erase_if(charges, [&](const EstimatedCharge& c) { return c.head == *head; });
        charges.push_back({*head, pinned.amount});
    }
}

}  // namespace qm
