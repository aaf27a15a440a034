// Closing prices and NAVs for the holdings: NSE's latest equity bhavcopy
// (the daily file of closing prices of the cash market) and AMFI's daily
// file of the NAVs of all mutual-fund schemes, read into price quotes, and
// the fetch of both that the prices job runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "engine/derivative_positions.h"
#include "prices/market_jobs.h"
#include "prices/market_zip.h"
#include "result.h"

namespace qm {

// The index of the header field exactly equal to name (nothing trimmed);
// fails with "bhavcopy has no {} column".
Result<size_t> find_csv_column(std::span<const std::string_view> header, std::string_view name);

// True when the field exists and, trimmed, is exactly "EQ".
bool is_eq_series(std::optional<std::string_view> field);

// The quotes one price file gave, and the data rows of it that should have
// given one but did not read (counted, with the line of the first).
struct PriceFileRead {
    std::vector<PriceQuote> quotes;
    int64_t unreadable = 0;
    int64_t first_unreadable_line = 0;
    // For the NAV file: lines of the known layout (a NAV and a date that
    // read), with a quote or without.
    int64_t layout_lines = 0;
};

// Reads a zipped equity bhavcopy: an ISIN quote ("NSE") per record with an
// ISIN whose ClsPric and TradDt read, in file order, then one quote per
// trading symbol (its first record's, or its first EQ record's). A record
// that does not read, or has an ISIN but a price or date that does not
// parse, is counted as unreadable. Fails with the archive's or the CSV
// reader's text, or "bhavcopy has no {} column" for the first of ISIN,
// ClsPric, TradDt, TckrSymb and SctySrs the header lacks.
Result<PriceFileRead> read_equity_bhavcopy(std::string_view zip_bytes,
                                           size_t entry_cap = MAX_MARKET_ENTRY_BYTES);

// Reads AMFI's NAV file (";"-separated lines, the NAV second to last and
// the date "%d-%b-%Y" last, ISINs in the second and third field): up to two
// "AMFI" quotes a line. Lines under six fields and "N.A." NAVs are passed
// by; a line with an ISIN whose NAV or date does not read is counted.
PriceFileRead read_amfi_nav(std::string_view bytes);

// The archive path of a day's equity bhavcopy and the portal path of the
// NAV file.
std::string equity_bhavcopy_path(Date day);
inline constexpr std::string_view AMFI_NAV_PATH = "/spages/NAVAll.txt";

// What the prices job fetches: the latest equity bhavcopy among the
// weekdays of the last 14 days (today's local date first; a transport
// error ends the search), the NAV file and, for a non-empty positions, their
// settlement prices. Never fails: each source that gives nothing, and each
// file with rows that did not read, leaves one note.
PricesJobResult fetch_closing_prices(const std::vector<YearEndPosition>& positions,
                                     const MarketDataAddresses& addresses,
                                     size_t entry_cap = MAX_MARKET_ENTRY_BYTES);

}  // namespace qm
