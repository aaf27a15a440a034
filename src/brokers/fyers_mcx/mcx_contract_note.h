// Fyers commodity (MCX) contract notes, read from the layout text of the
// PDF: one note per file, trade lines with BUY or SELL spelled out, charge
// lines with the amount last (sometimes marked Dr or Cr), and two totals (the
// aggregate of net totals and the contract amount) in place of an
// obligation table. Everything belongs to segment COMM on exchange MCX. The
// note prints no client code: the file name gives it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/contract_note.h"
#include "money/money.h"
#include "result.h"

namespace qm {

// The note of the file. source_text is the saved file's name: the client
// code is the last piece of its name without the extension (split at '-',
// '_' and ' ') that looks like a Fyers client code, empty when none does; and
// the errors "{source_text}: trade date not found" and "{source_text}:
// contract note number not found" name it. An unreadable trade line and
// totals that do not agree (by more than 2 paise) are warnings of the note.
Result<ParsedContractNote> parse_fyers_mcx_contract_note(std::string_view text,
                                                         std::string_view source_text);

// Every word that parse_amount accepts, in order, in paise; the others are
// skipped.
std::vector<Paise> read_mcx_trade_amounts(std::span<const std::string_view> words);

struct McxChargeAmount {
    bool found = false;
    Paise amount = 0;
};

// The amount of a charge line: its last word, or the word before a final
// "Dr" (made negative) or "Cr" (made positive); without a marker the amount
// keeps the sign it is printed with. Not found when that word does not read.
McxChargeAmount read_mcx_charge_amount(std::span<const std::string_view> words);

// The words with every one of 6 or 7 characters that reads as a "%d%b%y"
// date (19DEC24) written as "%d%b%Y" (19Dec2024); the others unchanged.
std::vector<std::string> format_mcx_symbol_words(std::span<const std::string_view> words);

}  // namespace qm
