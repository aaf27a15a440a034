// Readers of the trade books that come as CSV text: Zerodha's trade book,
// Fyers' trade book and Fyers' "tradebook report" (a table below a few lines
// of preamble), with the column lookup and the small mappings they share.
//
// Every reader is a pure function of the file's bytes: it returns the fills
// in file order, or one English error text naming the file's line ("line
// {}: ...", the first line of the file being line 1, blank lines and
// preamble counted). The first bad record ends the reading; no partial list
// is returned. A record that stops short of the header, or a last line
// without its line break that fails to read or ends in a cell cut short,
// refuses the file with csv_incomplete_row_error (a download cut off). A
// record whose symbol is empty is passed over. An order or
// trade id in exponent form ("1.1E+15", a spreadsheet's rewriting) refuses
// the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dates/date.h"
#include "import/trade_book_row.h"
#include "money/decimal.h"
#include "result.h"

namespace qm {

// --- Column lookup on a header row (each header field trimmed first) ---

// Position of the first field equal to name, ASCII case-insensitively.
std::optional<size_t> find_column(std::span<const std::string> header, std::string_view name);
// find_column, or "trade book has no '{}' column".
Result<size_t> require_column(std::span<const std::string> header, std::string_view name);
// find_column, or "Fyers trade book has no '{}' column".
Result<size_t> require_fyers_column(std::span<const std::string> header, std::string_view name);
// Position of the first field whose ASCII-lower-cased text begins with
// name (given in lower case).
std::optional<size_t> find_column_by_prefix(std::span<const std::string> header,
                                            std::string_view name);
// find_column_by_prefix, or "Fyers trade book has no '{}' column".
Result<size_t> require_column_by_prefix(std::span<const std::string> header, std::string_view name);

// The field at position, trimmed of white space; empty text when the record
// is shorter.
std::string field_text(std::span<const std::string> record, size_t position);
// field_text, or none when the column itself is absent.
std::optional<std::string> optional_field_text(std::span<const std::string> record,
                                               std::optional<size_t> position);

// --- Mappings ---

// EQ, FO, CD/CDS, CO/COM/MCX, MF (trimmed, any ASCII case); none otherwise.
std::optional<Segment> zerodha_segment_code(std::string_view text);

struct SegmentAndExchange {
    Segment segment;
    std::string exchange;
};
// "NSE_CM" -> CASH on NSE, "MCX_COM" -> COMM on MCX; none without a "_" or
// with an unknown part after it.
std::optional<SegmentAndExchange> fyers_segment_and_exchange(std::string_view text);

struct InstrumentSymbol {
    std::string symbol;
    std::optional<Date> expiry;
};
// "IO CE NIFTY 25Jan2024 21000" -> "OPTIDX NIFTY 25Jan2024 21000 CE" with
// expiry 25 January 2024; text not led by a known two-letter code is
// returned unchanged with no expiry.
InstrumentSymbol fyers_instrument_symbol(std::string_view text);

// "09:15 PM" or "21:15:00" written as "%H:%M:%S"; any other text unchanged.
std::string normalise_trade_time(std::string_view text);

// Decimal::parse after removing every comma.
std::optional<Decimal> parse_decimal_without_commas(std::string_view text);

// Per-reading counts of trade keys for numbered_trade_id.
using TradeKeyCounts = std::unordered_map<std::string, int64_t>;
// "{order}|{date}|{qty}|{price}|{n}", n counting the fills of this reading
// that carried the same key so far (1 for the first).
std::string numbered_trade_id(TradeKeyCounts& counts, std::string_view order_id, Date date,
                              int64_t qty, const Decimal& price);

// A trade-book quantity: rounded to an integer, halves to even. None when it
// does not fit a signed 64-bit integer.
std::optional<int64_t> round_trade_quantity(const Decimal& quantity);
// A trade-book price: rounded to 4 places, halves to even, trailing zeros
// removed.
Decimal round_trade_price(const Decimal& price);

// --- Readers ---

Result<std::vector<TradeBookRow>> parse_zerodha_tradebook_csv(std::string_view bytes);
Result<std::vector<TradeBookRow>> parse_fyers_tradebook_csv(std::string_view bytes);

struct FyersTradebookReport {
    std::vector<TradeBookRow> rows;
    std::optional<std::string> client_code;  // from a "Client ID," line near the top
};
Result<FyersTradebookReport> parse_fyers_tradebook_report(std::string_view bytes);

}  // namespace qm
