// The content tests that tell what kind of broker report a file is. Each
// looks at a fixed window at the start of the file's bytes, answers yes or
// no, and never fails; the import entry asks them in a fixed order, and the
// download checks call them directly on files they are about to keep.
//
// A window shorter than the file cuts the bytes first, so a multi-byte
// character split by the cut decodes as U+FFFD; a shorter file is examined
// whole. "Lower-cased" folds ASCII letters only; the white space skipped
// before a JSON '{' is Unicode white space.
#pragma once

#include <cstddef>
#include <string_view>

namespace qm {

inline constexpr size_t FYERS_LEDGER_WINDOW = 600;
inline constexpr size_t DHAN_REPORT_WINDOW = 200;
inline constexpr size_t ZERODHA_TRADEBOOK_WINDOW = 400;
inline constexpr size_t FYERS_TRADEBOOK_CSV_WINDOW = 400;
inline constexpr size_t FYERS_REPORT_CSV_WINDOW = 600;
inline constexpr size_t FYERS_TRADEBOOK_JSON_WINDOW = 600;

// At least 4 bytes beginning "%PDF".
bool looks_like_pdf(std::string_view bytes);

// At least 4 bytes beginning with the zip signature "PK" 03 04.
bool has_zip_signature(std::string_view bytes);

// First 600 bytes, lower-cased, contain "ledger report" and "client id".
bool looks_like_fyers_ledger_report(std::string_view bytes);

// First 200 bytes, after leading white space, begin with '{' and contain
// "dhan_report":"<kind>" exactly (kind "ledger" or "tradebook",
// case-sensitive, no blanks around the colon).
bool is_dhan_report_of_kind(std::string_view bytes, std::string_view kind);

// The bytes are a zip workbook holding a sheet whose name equals name,
// ignoring ASCII case. A workbook that does not open answers no.
bool xlsx_has_sheet(std::string_view bytes, std::string_view name);

// First 400 bytes, lower-cased, contain "trade_type", "order_id" and
// "trade_date".
bool looks_like_zerodha_tradebook_csv(std::string_view bytes);

// First 400 bytes, lower-cased, contain "trade type", "order id" and
// "trade price".
bool looks_like_fyers_tradebook_csv(std::string_view bytes);

// First 600 bytes, lower-cased, contain "tradebook report" and "symbol name".
bool looks_like_fyers_report_csv(std::string_view bytes);

// First 600 bytes, after leading white space, begin with '{' and contain
// "report":"tradebook" exactly (case-sensitive).
bool looks_like_fyers_tradebook_json(std::string_view bytes);

}  // namespace qm
