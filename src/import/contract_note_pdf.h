// Reading one contract-note PDF: opening it with the passwords brokers use
// (the client's PAN), telling the broker from its text, and handing the text
// to the reader of its layout. Also the import of such a file into a book.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/contract_note.h"
#include "import/import_outcome.h"
#include "result.h"

namespace qm {

struct Book;

// What one contract-note PDF holds.
struct ContractNotePdf {
    std::string broker;                     // "ZERODHA" or "FYERS"
    std::vector<ParsedContractNote> notes;  // in file order
};

inline constexpr std::string_view NO_TEXT_WRONG_PASSWORD_ERROR =
    "no text found in the PDF (wrong password?)";
inline constexpr std::string_view NO_TEXT_ERROR = "no text found in the PDF";
inline constexpr std::string_view UNKNOWN_BROKER_NOTE_ERROR =
    "not a Zerodha or Fyers contract note";
// A file cut short, as an interrupted download leaves it.
inline constexpr std::string_view INCOMPLETE_PDF_ERROR =
    "could not read PDF: the file is incomplete (no end-of-file marker); download it again";

// A Fyers equity or derivatives note that names its client neither in a
// client-code line nor in the file name.
inline constexpr std::string_view FYERS_NOTE_WITHOUT_CLIENT_ERROR =
    "could not find the Fyers client code in this contract note; add it to the file name (e.g. "
    "CN_XA1234.pdf) and import again";

// The broker and the notes of the PDF in `bytes`. Only the book's PAN is
// read: the file is tried without a password first, then with the PAN in
// capitals (a PAN typed in lower case still opens the file). source_text is
// the saved file's name (file_name_text), which the Fyers readers use in
// their messages and, for commodity notes, as the client code.
//
// Fails with one text: INCOMPLETE_PDF_ERROR for a file without the
// end-of-file marker near its end (a download cut short; NUL and white-space
// padding after the marker is allowed); FYERS_NOTE_WITHOUT_CLIENT_ERROR; a protected file
// the book has no PAN for, or whose PAN does not open it, names the PDF
// reader's error and shows the PAN only masked; "no text found in the PDF ..." for a file without
// text; "not a Zerodha or Fyers contract note"; or the layout reader's own text. Every error and
// warning leaves with any occurrence of the PAN masked. Writes nothing.
Result<ContractNotePdf> read_contract_note_pdf(const Book& book, std::string_view bytes,
                                               std::string_view source_text);

// Reads the PDF saved at `path` (only its name is used) and stores its notes
// under the broker it names, in one transaction (store_contract_notes).
// Fails with the reader's or the store's text; a failure stores nothing.
Result<ImportOutcome> import_contract_note_pdf(Book& book, std::string_view path,
                                               std::string_view bytes);

}  // namespace qm
