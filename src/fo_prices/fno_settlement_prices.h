// Settlement prices of the year-end derivative positions from NSE's F&O
// bhavcopies (the daily file of derivative closing and settlement prices,
// in its current and its older archive format): one download per position
// date, its rows matched to the positions of that date.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dates/date.h"
#include "engine/derivative_positions.h"
#include "money/decimal.h"
#include "prices/market_zip.h"
#include "result.h"

namespace qm {

struct FnoSettlementPrice {
    std::string symbol;  // the year-end position's symbol as stored
    Date date;           // the position's date
    Decimal price;
    bool operator==(const FnoSettlementPrice&) const = default;
};

struct FnoPricesResult {
    std::vector<FnoSettlementPrice> prices;
    std::vector<std::string> notes;
};

// One usable row of an F&O bhavcopy.
struct FnoBhavRow {
    std::string symbol;           // the underlying, trimmed
    std::string instrument_name;  // the contract's full name; empty in the older format
    std::string option_type;      // "FUT" for futures, else "CE" or "PE"
    Decimal settlement_price;
    std::optional<Decimal> strike;  // none when missing, unreadable or zero
    Date expiry;
};

// The index of the header field that equals name once trimmed, or none.
std::optional<size_t> find_fno_csv_column(std::span<const std::string_view> header,
                                          std::string_view name);

// The usable rows of a zipped F&O bhavcopy, in file order; the format is
// told from the header. A row whose expiry or settlement price does not
// read is skipped. Fails with the archive's or the CSV reader's text, or
// with "not an NSE F&O bhavcopy" for a header of neither format.
Result<std::vector<FnoBhavRow>> read_fno_bhavcopy(std::string_view zip_bytes,
                                                  size_t entry_cap = MAX_MARKET_ENTRY_BYTES);

// A position symbol as (base, option type): "NIFTY25MAR23000CE" gives
// ("NIFTY25MAR23000", "CE"); "OPTIDX NIFTY 27MAR2025 23000 CE" gives
// ("NIFTY23000", "CE"); a symbol without CE, PE or FUT is a future.
std::pair<std::string, std::string> split_fno_position_symbol(std::string_view symbol);

// Whether the row's strike fits the base: always for a future; for an
// option only when it has a strike and the base ends with it written as
// normalised decimal text (23000.00 as "23000").
bool fno_row_matches_strike(std::string_view base, const FnoBhavRow& row);

// The settlement price of one position among a file's rows: the row whose
// contract name is the symbol, else (only with an expiry) the qualifying
// row of the longest underlying, the later one on a tie; none without one.
std::optional<Decimal> match_fno_settlement_price(const YearEndPosition& position,
                                                  const std::vector<FnoBhavRow>& rows);

// The two archive paths of a day's F&O bhavcopy, current format first.
std::string fno_bhavcopy_path(Date day);
std::string older_fno_bhavcopy_path(Date day);

// Downloads, from the archive at archive_base, the F&O bhavcopy of each
// FNO position's date (or of the latest weekday up to 7 days before it
// that has one) and prices the positions from it, in date then position
// order. Nothing fails the fetch: a date left unpriced by a transport
// error, a missing or unreadable file leaves one note naming it.
FnoPricesResult fetch_fno_settlement_prices(const std::vector<YearEndPosition>& positions,
                                            const std::string& archive_base,
                                            size_t entry_cap = MAX_MARKET_ENTRY_BYTES);

}  // namespace qm
