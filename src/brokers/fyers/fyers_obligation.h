// The obligation table of a Fyers equity and derivatives contract note: one
// row per money head (pay-in or pay-out obligation, each charge and tax, the
// net amount), one amount column per clearing segment and a total column.
// The printed column order is not trusted: every assignment of amount
// positions to segments is tried and the one under which the table adds up
// best wins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brokers/zerodha/obligation.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "money/money.h"

namespace qm {

// The segment of a clearing code, by exact comparison: NCLCM and ICCLCM are
// CASH; NCLFO, ICCLFO and NSE_FNO are FNO; NCLCO and MCX are COMM; NCLCD,
// ICCLCD and CD_NSE are CDS; anything else none.
std::optional<Segment> parse_fyers_clearing_code(std::string_view text);

// A section heading of the trade lines: a clearing code, or NSEFNO and NSEFO
// for FNO.
std::optional<Segment> parse_fyers_segment_code(std::string_view text);

// The clearing codes of a table header line, in the order they stand on it.
// A code found inside another already found (CD_NSE and NSE_FNO share
// letters) is still taken when it starts outside it.
std::vector<std::string> parse_fyers_column_codes(std::string_view line);

// The head of a table line by its label (ASCII letter case ignored), or none
// for a line that is not a row of the table ("Total taxable value ...").
std::optional<ChargeHead> classify_obligation_label(std::string_view line);

// The signed amounts of a table line: amounts followed by "DR" are debits
// (negative), by "CR" credits. An amount without a marker is dropped, unless
// it is the only one among several: then it takes the sign under which the
// last amount is the sum of the others (the printed one when neither or both
// work).
std::vector<Paise> parse_obligation_amounts(std::string_view line);

// Every ordering of the list: the entry at each position in turn, followed by
// each ordering of the others in list order. The list itself comes first;
// equal entries give equal orderings. There are n! of them, so keep the list
// short; the table search below walks the same order without building it.
std::vector<std::vector<std::optional<Segment>>> segment_column_permutations(
    const std::vector<std::optional<Segment>>& list);

// Where the rows were read from, which decides the column order the table is
// expected in when the arithmetic cannot tell the orders apart.
enum class ObligationLayoutKind {
    LayoutText,  // the segment columns in header order, then the total
    PlainText,   // the total, then the segment columns in reverse header order
};

// Headers with more codes than this are not searched: the orderings grow as
// the factorial of the codes plus one (8! = 40,320 here), and a header that
// long is no real note's (a day's note has one column per clearing segment).
// Such a table is read in the preferred layout.
inline constexpr size_t MAX_SEARCHED_COLUMN_CODES = 7;

// The note's charges from the table rows: only rows with one amount per code
// and the total take part; the total column never becomes a charge, nor does
// a zero amount. With no such row, appends "obligation table not found" to
// warnings and returns nothing. Never fails.
std::vector<ContractNoteCharge> parse_fyers_obligation_table(
    const std::vector<std::string>& codes, const std::vector<ObligationRow>& rows,
    const std::vector<ContractNoteTrade>& trades, ObligationLayoutKind kind,
    std::vector<std::string>& warnings);

}  // namespace qm
