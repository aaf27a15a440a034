// The obligation table of a Zerodha contract note: one row per money head,
// one amount column per segment the note covers and usually a total column.
// Columns with nothing for a row are blank in the PDF, so a row's text can
// hold fewer numbers than there are columns; the split below works out which
// segment each figure belongs to from the note's own arithmetic (for every
// segment, pay-in or pay-out obligation plus all charges equals the net
// amount).
//
// Also the totals check every finished Zerodha or Fyers note goes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/segment.h"
#include "import/contract_note.h"
#include "money/money.h"

namespace qm {

struct ObligationRow {
    ChargeHead head = ChargeHead::Other;
    std::vector<Paise> amounts;  // in the order printed on the row
};

// One column of the table's header: a segment, or none when the header word
// names no segment the system knows.
using SegmentColumn = std::optional<Segment>;

// Every word of the text that contains a full stop and reads as an amount,
// in order; "(0.50)" is -50. Words without a full stop ("0", "18%", labels)
// are skipped, and so are words that do not parse.
std::vector<Paise> read_obligation_amounts(std::string_view text);

// Every way to pick k columns in left-to-right order, skipping unrecognised
// columns and, when trade_segments is not empty, columns of other segments;
// each way gives the sequence of the picked columns' segments, listed once,
// in the order of a depth-first walk (leftmost choices first). Stops after
// `max_choices` sequences (with `truncated` set when given).
std::vector<std::vector<Segment>> enumerate_segment_choices(
    const std::vector<SegmentColumn>& columns, size_t k, const std::vector<Segment>& trade_segments,
    size_t max_choices = 4096, bool* truncated = nullptr);

// The note's charges, each with its segment, from the obligation rows in
// order. Rows with one amount per column and a total are read column by
// column; shorter rows whose figures add up to their total go to the only
// choice of columns that holds every trade segment; the others are pending
// and are placed by the first trial (in a fixed order) under which every
// candidate segment balances. Figures that cannot be placed become warnings,
// appended to `warnings`.
std::vector<ContractNoteCharge> split_zerodha_charges_by_segment(
    const std::vector<SegmentColumn>& columns, const std::vector<ObligationRow>& rows,
    const std::vector<Segment>& trade_segments, std::vector<std::string>& warnings);

// The sum of the amounts of the note's charges of that segment and head (0
// when none); clamped to the Paise range.
Paise sum_charge_amounts(const ParsedContractNote& note, Segment segment, ChargeHead head);

// Appends a warning to the note for every segment whose pay-in, charges and
// net amount do not add up (more than 1 paisa), and for every segment whose
// trades' net totals differ from its pay-in by 3 paise or more (skipped when a
// trade is a future, or in commodities when one is not an option). Changes
// nothing else.
void check_contract_note_totals(ParsedContractNote& note);

}  // namespace qm
