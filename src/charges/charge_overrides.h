// Charge amounts the user pinned for one broker account, day and segment
// (charge_overrides), and how they replace the estimated charges of a note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "charges/charge_estimate.h"
#include "dates/date.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// The head of a charge-rate or override text: "BROKERAGE", "EXCH",
// "CLEARING", "STT", "CTT", "SEBI", "STAMP", "OTHER", and "GST" as IGST.
// Exact, case-sensitive texts; none for every other text ("IGST", "CGST",
// "SGST", "PAYIN", "NET", lower case, empty).
std::optional<ChargeHead> parse_charge_head(std::string_view text);

// One charge_overrides row: its head text as stored and the amount in paise.
struct ChargeOverride {
    std::string head;
    Paise amount = 0;

    bool operator==(const ChargeOverride&) const = default;
};

// The overrides of one broker account, trade date and segment, at most one
// per head, in no particular order. Fails with the database's error text (a
// head that is not text or an amount that is not an integer fails too).
Result<std::vector<ChargeOverride>> load_charge_overrides(Book& book, int64_t broker_account_id,
                                                          Date trade_date, Segment segment);

// Applies the overrides in order: one whose head parse_charge_head does not
// know is ignored; otherwise every charge of that head is removed (the rest
// keep their order) and the override's amount is appended under the head, so
// an override of 0 leaves an explicit zero line and one for a head without
// an estimate adds a line.
void apply_charge_overrides(std::vector<EstimatedCharge>& charges,
                            std::span<const ChargeOverride> overrides);

}  // namespace qm
