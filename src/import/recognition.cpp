/*
 * Decides what a broker file is from its bytes. The CSV tests look for several header words
 * together in the decoded opening window, the JSON tests for an exact marker behind an opening
 * brace, and the workbook test opens the zip and looks up a sheet.
 */
#include "import/recognition.h"

#include <string>

#include "brokers/xlsx/xlsx_reader.h"
#include "text/text.h"

namespace qm {

namespace {

// The first `window` bytes, decoded with invalid sequences replaced.
std::string window_text(std::string_view bytes, size_t window) {
    // substr clamps the count, so a file shorter than the window needs no check of its own.
    return lossy_utf8(bytes.substr(0, window));
}

std::string lowered_window(std::string_view bytes, size_t window) {
    return to_lower_ascii(window_text(bytes, window));
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool json_object_containing(std::string_view bytes, size_t window, std::string_view marker) {
    const std::string text = window_text(bytes, window);
    const std::string_view rest = trim_start(text);
    // The marker may stand anywhere in the window, not only right behind the brace.
    return rest.starts_with('{') && contains(text, marker);
}

}  // namespace

bool looks_like_pdf(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.starts_with("%PDF");
}

bool has_zip_signature(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.starts_with(std::string_view("PK\x03\x04", 4));
}

bool looks_like_fyers_ledger_report(std::string_view bytes) {
    const std::string text = lowered_window(bytes, FYERS_LEDGER_WINDOW);
    return contains(text, "ledger report") && contains(text, "client id");
}

bool is_dhan_report_of_kind(std::string_view bytes, std::string_view kind) {
    // The closing quote belongs to the marker, so a kind matches only whole.
    std::string marker = "\"dhan_report\":\"";
    marker += kind;
    marker += '"';
    return json_object_containing(bytes, DHAN_REPORT_WINDOW, marker);
}

bool xlsx_has_sheet(std::string_view bytes, std::string_view name) {
    // The cheap signature test comes first because the workbook reader is given the whole file,
    // not a window.
    if (!has_zip_signature(bytes)) return false;
    const auto sheets = read_xlsx_workbook(bytes);
    return sheets && find_xlsx_sheet(*sheets, name) != nullptr;
}

bool looks_like_zerodha_tradebook_csv(std::string_view bytes) {
    const std::string text = lowered_window(bytes, ZERODHA_TRADEBOOK_WINDOW);
    // The underscores set this header apart from the Fyers one, which writes blanks in the same
    // names.
    return contains(text, "trade_type") && contains(text, "order_id") &&
           contains(text, "trade_date");
}

bool looks_like_fyers_tradebook_csv(std::string_view bytes) {
    const std::string text = lowered_window(bytes, FYERS_TRADEBOOK_CSV_WINDOW);
    return contains(text, "trade type") && contains(text, "order id") &&
           contains(text, "trade price");
}

bool looks_like_fyers_report_csv(std::string_view bytes) {
    const std::string text = lowered_window(bytes, FYERS_REPORT_CSV_WINDOW);
    return contains(text, "tradebook report") && contains(text, "symbol name");
}

bool looks_like_fyers_tradebook_json(std::string_view bytes) {
    return json_object_containing(bytes, FYERS_TRADEBOOK_JSON_WINDOW, "\"report\":\"tradebook\"");
}

}  // namespace qm
