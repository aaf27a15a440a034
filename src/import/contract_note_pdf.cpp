// Sections:
//   1. Passwords and the plain text — the file is tried without a password,
//      then with the PAN; the messages for protected files.
//   2. Layout readers — Zerodha (current and older layout) and Fyers
//      (commodity, equity and derivatives).
//   3. read_contract_note_pdf — broker recognition and the choice of reader.
//   4. import_contract_note_pdf
#include "import/contract_note_pdf.h"

#include <fmt/format.h>

#include <utility>

#include "brokers/fyers/fyers_contract_note.h"
#include "brokers/fyers_mcx/mcx_contract_note.h"
#include "brokers/layout/pdf_text.h"
#include "brokers/zerodha/contract_notes.h"
#include "brokers/zerodha_legacy/legacy_contract_notes.h"
#include "db/book.h"
#include "import/contract_note_store.h"
#include "import/file_name.h"
#include "money/pan.h"
#include "text/text.h"

namespace qm {

namespace {

using Notes = std::vector<ParsedContractNote>;

// The older Zerodha layout prints its number under this label, in capitals;
// the test is case-sensitive.
constexpr std::string_view OLDER_ZERODHA_MARKER = "CONTRACT NOTE NO.:";
constexpr std::string_view ZERODHA_BROKING = "ZERODHA BROKING";
constexpr std::string_view ZERODHA_COMMODITIES = "ZERODHA COMMODITIES";
constexpr std::string_view FYERS_SECURITIES = "FYERS SECURITIES";
// Commodity trading is kept apart as a broker account of its own.
constexpr std::string_view ZERODHA_COMMODITY_CLIENT_SUFFIX = "-COM";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// 1. Passwords and the plain text
// ---------------------------------------------------------------------------

// The credentials the reader tries, taken from the book once.
struct NotePasswords {
    std::string stored_pan;  // as the book stores it: shown (masked) in messages
    std::string pan;         // trimmed and in capitals, as brokers set the password
    bool has_pan() const { return !pan.empty(); }
};

NotePasswords passwords_of(const Book& book) {
    return NotePasswords{book.pan, to_upper_ascii(trim(book.pan))};
}

// The PDF reader says "password" or "decrypt" when a user password is
// missing or wrong.
bool is_password_error(std::string_view error) {
    return contains(error, "password") || contains(error, "decrypt");
}

bool has_text(const Result<std::string>& text) { return text && !trim(*text).empty(); }

Result<std::string> read_plain_text(std::string_view bytes, const NotePasswords& pw) {
    Result<std::string> open = extract_pdf_plain_text(bytes, "");
    if (has_text(open)) return open;
    if (!pw.has_pan()) {
        if (open) return fail(std::string(NO_TEXT_WRONG_PASSWORD_ERROR));
        if (!is_password_error(open.error())) return fail(std::move(open).error());
        return fail(fmt::format(
            "{}. The PDF is protected; brokers use the client's PAN as the password, and this "
            "account has no PAN on record.",
            open.error()));
    }
    Result<std::string> with_pan = extract_pdf_plain_text(bytes, pw.pan);
    if (has_text(with_pan)) return with_pan;
    // The attempt with the PAN only tells whether the PAN opens the file;
    // its own error would say less than the first one.
    if (open) return fail(std::string(NO_TEXT_ERROR));
    if (!is_password_error(open.error())) return fail(std::move(open).error());
    return fail(fmt::format(
        "{}. The PDF is protected and the account's PAN ({}) did not open it; check the PAN the "
        "account was created with.",
        open.error(), mask_pan(pw.stored_pan)));
}

// ---------------------------------------------------------------------------
// 2. Layout readers
// ---------------------------------------------------------------------------

// The older Zerodha layout is read from the layout text, tried with the PAN
// first and then without a password; the first text that also parses gives
// the notes, else the last error stands. A protected file that the PAN
// opened but whose note does not read keeps the reader's error: the failed
// attempt without a password after it says nothing about the note.
Result<Notes> read_older_zerodha_notes(std::string_view bytes, const NotePasswords& pw) {
    std::string last_error;
    bool note_error = false;
    for (const std::string_view password : {std::string_view(pw.pan), std::string_view()}) {
        Result<std::string> layout = extract_pdf_layout_text(bytes, password);
        if (!layout) {
            if (!note_error) last_error = std::move(layout).error();
        } else if (Result<Notes> notes = parse_zerodha_legacy_contract_notes(*layout)) {
            return notes;
        } else {
            last_error = std::move(notes).error();
            note_error = true;
        }
        // Without a PAN both attempts are the same.
        if (!pw.has_pan()) break;
    }
    return fail(std::move(last_error));
}

// A Fyers commodity note: one note, read from the layout text with the PAN,
// else without a password.
Result<Notes> read_fyers_commodity_note(std::string_view bytes, const NotePasswords& pw,
                                        std::string_view source_text) {
    Result<std::string> layout = extract_pdf_layout_text(bytes, pw.pan);
    if (!layout && pw.has_pan()) layout = extract_pdf_layout_text(bytes, "");
    if (!layout) return fail(std::move(layout).error());
    Result<ParsedContractNote> note = parse_fyers_mcx_contract_note(*layout, source_text);
    if (!note) return fail(std::move(note).error());
    if (note->client_code.empty()) return fail(std::string(FYERS_NOTE_WITHOUT_CLIENT_ERROR));
    Notes notes;
    notes.push_back(std::move(*note));
    return notes;
}

// Fyers equity and derivatives notes: the plain text, and a second (layout)
// text when the plain text has no trade annexure or lists derivative
// instruments. The layout text is tried without a password, then with the
// PAN; when neither opens, the note is read from the plain text alone.
Result<Notes> read_fyers_equity_notes(std::string_view bytes, const NotePasswords& pw,
                                      std::string_view text, std::string_view source_text) {
    std::optional<std::string> layout;
    if (!contains(text, "Trade Annexure") || has_fyers_derivative_line(text)) {
        Result<std::string> second = extract_pdf_layout_text(bytes, "");
        if (!second && pw.has_pan()) second = extract_pdf_layout_text(bytes, pw.pan);
        if (second) layout = std::move(*second);
    }
    Result<ParsedContractNote> note = parse_fyers_contract_note(
        text, layout ? std::optional<std::string_view>(*layout) : std::nullopt, source_text);
    if (!note) return fail(std::move(note).error());
    // Stored under "UNKNOWN", such a note would open an account that no
    // ledger or trade book of the client ever meets.
    if (note->client_code.empty()) return fail(std::string(FYERS_NOTE_WITHOUT_CLIENT_ERROR));
    Notes notes;
    notes.push_back(std::move(*note));
    return notes;
}

bool is_fyers_commodity_text(std::string_view text) {
    return !contains(text, "Obligation Details") &&
           (contains(text, "CONTRACT AMOUNT") || contains(text, "AGGREGATE OF NET TOTAL"));
}

Result<Notes> read_zerodha_notes(std::string_view bytes, const NotePasswords& pw,
                                 std::string_view text, std::string_view upper) {
    Result<Notes> notes = contains(text, OLDER_ZERODHA_MARKER) ? read_older_zerodha_notes(bytes, pw)
                                                               : parse_zerodha_contract_notes(text);
    if (!notes) return notes;
    if (contains(upper, ZERODHA_COMMODITIES)) {
        for (ParsedContractNote& note : *notes) {
            if (!note.client_code.empty()) note.client_code += ZERODHA_COMMODITY_CLIENT_SUFFIX;
        }
    }
    return notes;
}

Result<Notes> read_fyers_notes(std::string_view bytes, const NotePasswords& pw,
                               std::string_view text, std::string_view source_text) {
    if (is_fyers_commodity_text(text)) return read_fyers_commodity_note(bytes, pw, source_text);
    return read_fyers_equity_notes(bytes, pw, text, source_text);
}

// ---------------------------------------------------------------------------
// 3. read_contract_note_pdf
// ---------------------------------------------------------------------------

Result<ContractNotePdf> read_unmasked(std::string_view bytes, const NotePasswords& pw,
                                      std::string_view source_text) {
    Result<std::string> text = read_plain_text(bytes, pw);
    if (!text) return fail(std::move(text).error());
    const std::string upper = to_upper_ascii(*text);

    ContractNotePdf pdf;
    Result<Notes> notes;
    if (contains(upper, ZERODHA_BROKING) || contains(upper, ZERODHA_COMMODITIES)) {
        pdf.broker = "ZERODHA";
        notes = read_zerodha_notes(bytes, pw, *text, upper);
    } else if (contains(upper, FYERS_SECURITIES)) {
        pdf.broker = "FYERS";
        notes = read_fyers_notes(bytes, pw, *text, source_text);
    } else {
        return fail(std::string(UNKNOWN_BROKER_NOTE_ERROR));
    }
    if (!notes) return fail(std::move(notes).error());
    pdf.notes = std::move(*notes);
    return pdf;
}

}  // namespace

Result<ContractNotePdf> read_contract_note_pdf(const Book& book, std::string_view bytes,
                                               std::string_view source_text) {
    // The PDF library silently repairs a file cut short and reads the pages
    // that survived, so an interrupted download would store its first notes
    // (or a note without its trades) as if the file were whole. A complete
    // file ends with the end-of-file marker, perhaps followed by padding;
    // the library is handed the file without it, as it was written.
    bytes = pdf_without_trailing_padding(bytes);
    if (!pdf_has_end_marker(bytes)) return fail(std::string(INCOMPLETE_PDF_ERROR));

    const NotePasswords pw = passwords_of(book);
    Result<ContractNotePdf> pdf = read_unmasked(bytes, pw, source_text);
    // The PAN opens the file, so a note may well print it; whatever of the
    // note's text reaches a message shows it masked.
    if (!pdf) return fail(mask_pan_in_text(pdf.error(), pw.stored_pan));
    for (ParsedContractNote& note : pdf->notes) {
        for (std::string& warning : note.warnings)
            warning = mask_pan_in_text(warning, pw.stored_pan);
    }
    return pdf;
}

// ---------------------------------------------------------------------------
// 4. import_contract_note_pdf
// ---------------------------------------------------------------------------

Result<ImportOutcome> import_contract_note_pdf(Book& book, std::string_view path,
                                               std::string_view bytes) {
    const std::string source = file_name_text(path);
    Result<ContractNotePdf> pdf = read_contract_note_pdf(book, bytes, source);
    if (!pdf) return fail(std::move(pdf).error());
    return store_contract_notes(book, pdf->broker, pdf->notes, source);
}

}  // namespace qm
