// Zerodha contract notes in the current layout, read from the plain text of
// the PDF. A file holds one or several notes, each headed "CONTRACT NOTE CUM
// TAX INVOICE", with labelled fields (number, trade date, settlement number,
// client code), trades in "Annexure A" under section titles, and an
// obligation table of charges per segment.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brokers/zerodha/obligation.h"
#include "dates/date.h"
#include "db/segment.h"
#include "import/contract_note.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// Every note of the file, in file order, or the error of the first note that
// lacks its trade date or number ("contract note {}: trade date not found",
// "contract note dated {}: number not found"), or "no Zerodha contract notes
// found in this file" when the heading never occurs. Unreadable trade lines
// and charges that cannot be placed become warnings of their note.
Result<std::vector<ParsedContractNote>> parse_zerodha_contract_notes(std::string_view text);

// What a Zerodha reader collects from the text of one note. Both layouts end
// the same way, in finish_zerodha_note.
struct ZerodhaNoteDraft {
    std::string cn_no;
    std::optional<Date> trade_date;
    std::string settlement_no;
    std::string client_code;
    std::vector<SegmentColumn> columns;
    std::vector<ObligationRow> rows;
    std::vector<ContractNoteTrade> trades;
    std::vector<std::string> warnings;
};

// The note a draft makes: fails "contract note {}: trade date not found" or
// "contract note dated {}: number not found"; otherwise the obligation
// charges are split over the segments of the note's trades and the totals
// are checked (a mismatch becomes a warning).
Result<ParsedContractNote> finish_zerodha_note(ZerodhaNoteDraft draft);

// Every note of `text`: each piece after an occurrence of `heading`, up to
// the next, read by read_note in file order. The first note that fails ends
// the reading with its error; no heading at all gives "no Zerodha contract
// notes found in this file".
Result<std::vector<ParsedContractNote>> read_zerodha_note_pieces(
    std::string_view text, std::string_view heading,
    Result<ParsedContractNote> (*read_note)(std::string_view piece));

// One trade line of the annexure, or none when the line is not one:
// order number, order time, trade number, trade time, description, side,
// exchange, then quantity, brokerage, rate, ... and the net total.
std::optional<ContractNoteTrade> parse_zerodha_trade_line(std::string_view line, Segment segment);

// The text after the first occurrence of the label, trimmed; none when the
// label does not occur.
std::optional<std::string_view> text_after_label(std::string_view line, std::string_view label);

// The first white-space separated word, empty when there is none.
std::string_view first_word(std::string_view text);

// A header word of the obligation table read as a segment column.
struct SegmentWord {
    enum class Kind { Column, End };
    Kind kind = Kind::End;
    SegmentColumn column;  // none for a word that names no known segment
};

// Takes the word at `pos` (advancing it) and reads it as a segment column:
// the upper-cased word contains CASH (cash), F&O or FO (F&O), COM or MCX
// (commodities), CD (currency), tested in that order; End when no word is
// left.
SegmentWord parse_mcx_note_segment_word(std::span<const std::string_view> words, size_t& pos);

// The word at `pos` as an amount (advancing past it), or none (not
// advancing) when there is no word or parse_amount refuses it.
std::optional<Decimal> next_amount_word(std::span<const std::string_view> words, size_t& pos);

// The run of amounts from `pos` on, ending at the first word that is not one.
std::vector<Decimal> collect_amount_words(std::span<const std::string_view> words, size_t& pos);

// The parts before and after the first " / ", or none.
std::optional<std::pair<std::string_view, std::string_view>> split_contract_description(
    std::string_view text);

// Exactly 12 bytes, beginning "IN", only ASCII letters and digits.
bool is_isin(std::string_view word);

}  // namespace qm
