// Zerodha contract notes in the older layout, read from the layout text of
// the PDF. Each note is headed "CONTRACT NOTE CUM BILL" (or "... CUM TAX
// INVOICE"), gives its fields on lines beginning "CONTRACT NOTE NO.:",
// "TRADE DATE" and "UCC of Client", lists trades under section titles, may
// wrap a security's name onto short continuation lines, and ends with an
// obligation table whose labels are printed with irregular spacing.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "import/contract_note.h"
#include "result.h"

namespace qm {

// Every note of the file, in file order, or the error of the first note that
// lacks its trade date or number ("contract note {}: trade date not found",
// "contract note dated {}: number not found"), or "no Zerodha contract notes
// found in this file" when no heading occurs. A trade line that cannot be
// read becomes the note's warning "could not read trade line: {line}
// {continuation lines}"; charges that cannot be placed become warnings too.
Result<std::vector<ParsedContractNote>> parse_zerodha_legacy_contract_notes(std::string_view text);

// The line has at least four words, and they begin: all decimal digits, a
// time (8 characters with ':' at offsets 2 and 5), all decimal digits, a
// time. Only the first four words are looked at.
bool is_trade_line_start(std::string_view line);

// The first word of the lines, in order, that is_isin accepts; none when no
// line holds one.
std::optional<std::string_view> find_first_isin_word(std::span<const std::string_view> lines);

}  // namespace qm
