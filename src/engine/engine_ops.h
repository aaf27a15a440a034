// Small pure operations the rebuild's stages share: a text operation,
// walking a note's trades by segment, the sibling-ISIN test of the FIFO
// sale, the candidate tests of the ledger matching, and the decimal
// arithmetic of option settlement, year-end carry and corporate actions.
// None of them touches the database. The option-symbol test, which the
// contract-note readers share too, is in engine/option_symbol.h.
//
// Arithmetic on decimals is exact as far as the decimal type reaches; where
// a result could leave its range the operation says so with "none" rather
// than give a wrong figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charges/trade_note.h"
#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "db/segment.h"
#include "engine/lots.h"
#include "import/option_symbol.h"
#include "money/decimal.h"
#include "money/money.h"

namespace qm {

struct PositionPart;

// --- text and symbols -------------------------------------------------------

// The part of the text after the first occurrence of the marker, trimmed at
// both ends; none when the marker does not occur or nothing is left.
std::optional<std::string> text_after_marker(std::string_view text, std::string_view marker);

// The next trade of the given segment at or after cursor, as a copy, with
// cursor moved past it; none (cursor at the end) when no such trade is left.
std::optional<NoteTrade> next_trade_of_segment(std::span<const NoteTrade> trades, size_t& cursor,
                                               Segment segment);

// --- the FIFO sale's sibling-ISIN fallback --------------------------------

// What the FIFO sale tells the sibling test about itself.
struct SiblingSale {
    int64_t broker_account_id = 0;  // 0 when no broker account is known
    std::string_view isin;
    std::string_view isin_prefix;  // the first nine characters of a twelve-character ISIN
    std::string_view symbol;
};

// Whether a sale whose own queue is empty may sell from the queue under key:
// the key's account part is the sale's broker account id (or exactly "*"
// for id 0), its ISIN part is twelve characters, differs from the sale's
// ISIN and begins with the sale's prefix, and the queue's front lot has the
// sale's symbol.
bool is_sibling_isin_lot_queue(const SiblingSale& sale, std::string_view key,
                               const LotQueue& queue);

// --- ledger matching -------------------------------------------------------

// One candidate settlement of the ledger matching: a head line and the lines
// linked to it.
struct LedgerLineGroup {
    std::vector<int64_t> linked_line_ids;  // those not yet claimed
    std::vector<Segment> segments;         // the segments its cost centre can stand for
    int64_t head_line_id = 0;
    int64_t broker_account_id = 0;
    Paise amount = 0;  // the head's amount plus the linked lines'
    Date date;         // the head's
};

// The note a group could settle: its broker account and segment.
struct SettlementTarget {
    int64_t broker_account_id = 0;
    Segment segment = Segment::Cash;
};

// True when the group at index is not marked used, has the target's broker
// account and the given date, and can stand for the target's segment. An
// index beyond either list gives false.
bool is_unused_candidate_line(const std::vector<bool>& used,
                              std::span<const LedgerLineGroup> groups,
                              const SettlementTarget& target, Date date, size_t index);

// The sum of the amounts of the groups at the given indices; indices beyond
// the list add nothing.
Paise sum_line_amounts(std::span<const size_t> indices, std::span<const LedgerLineGroup> groups);

// --- option settlement -----------------------------------------------------

// One option leg: a call pays level - strike, a put strike - level, never
// below zero, per unit of its signed quantity.
struct OptionLeg {
    Decimal strike;
    bool is_call = true;
    int64_t qty = 0;  // signed: long positive, short negative
};

// A candidate index level with the legs' unit values at it, in leg order.
struct SettlementCandidate {
    Decimal level;
    std::vector<Decimal> payoffs;
};

// max(x - y, 0) when x_minus_y, otherwise max(y - x, 0); none on overflow.
std::optional<Decimal> positive_difference(const Decimal& x, const Decimal& y, bool x_minus_y);

// The sum over the legs of their unit value at the level times quantity;
// none on overflow.
std::optional<Decimal> option_payoff_at_level(const Decimal& level,
                                              std::span<const OptionLeg> options);

// The sum of payoff times the leg's quantity over the two lists in step, as
// far as the shorter reaches; none on overflow.
std::optional<Decimal> sum_level_payoffs(std::span<const Decimal> payoffs,
                                         std::span<const OptionLeg> options);

// The index of the candidate whose sum_level_payoffs is lowest, the earliest
// among equal totals; none for an empty list. A candidate whose total
// overflows is never chosen.
std::optional<size_t> lowest_settlement_candidate(std::span<const SettlementCandidate> candidates,
                                                  std::span<const OptionLeg> options);

// --- year-end carry and corporate actions ---------------------------------

// total + to_paise(price x quantity) of one open part of a position; none
// when the sum leaves the 64-bit range.
std::optional<Paise> add_position_carry(Paise total, const PositionPart& position);

// Appends quantity x a / b of the action to the list, without rounding, and
// returns true; returns false and appends nothing when the result does not
// fit or b is zero.
[[nodiscard]] bool push_scaled_qty(std::vector<Decimal>& list, int64_t quantity,
                                   const CorporateAction& action);

// Whether index i sorts before index j: the larger fractional part (value
// minus its floor) first, the smaller index on equal fractions. Sorting the
// indices of a list with it puts the largest fractions first.
bool cmp_decimal_key_then_index(std::span<const Decimal> values, size_t i, size_t j);

}  // namespace qm
