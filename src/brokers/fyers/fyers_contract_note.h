// Fyers equity and derivatives contract notes: one note per trading day,
// read from two renderings of the PDF. The plain text gives the header (note
// number, trade date, client code), the trade lines it can read, the trade
// annexure and the obligation table; the layout text, when the caller has
// it, gives the trade lines of the layout and the preferred reading of the
// obligation table.
#pragma once

#include <optional>
#include <string_view>

#include "brokers/fyers/fyers_words.h"
#include "import/contract_note.h"
#include "result.h"

namespace qm {

// The one note of the file. file_name is the saved download's name: it
// names the file in the errors "{}: trade date not found" and "{}: contract
// note number not found" (the date is tested first), and when the text has
// no client-code line, the last piece of its stem (split at '-', '_' and
// ' ') that reads as a Fyers client code is the client code; with neither,
// the client code is empty. Lines that
// fit no rule are passed over; a trade line whose security cannot be named,
// a missing obligation table and totals that do not add up become warnings
// of the note.
Result<ParsedContractNote> parse_fyers_contract_note(std::string_view plain_text,
                                                     std::optional<std::string_view> layout_text,
                                                     std::string_view file_name);

// Some line of the text, leading white space removed, begins "NSE-OPT",
// "BSE-OPT", "NSE-FUT" or "BSE-FUT": the note lists derivative instruments,
// whose trades are read from the layout text.
bool has_fyers_derivative_line(std::string_view text);

// A Fyers client code: 5 to 10 bytes, two ASCII capitals, then ASCII
// digits (AB1234).
bool looks_like_fyers_client_code(std::string_view text);

}  // namespace qm
