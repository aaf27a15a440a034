/*
 * Reads downloaded market files into price quotes and gathers them into one job result. The fetch
 * walks back from today to the newest bhavcopy, then gets the NAV file, then settlement prices if
 * there are positions. The two readers work on bytes alone and return their quotes with a count of
 * rows that did not read, which the fetch turns into notes. A source that fails leaves a note and
 * does not stop the sources after it.
 */
#include "prices/closing_prices.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include "prices/market_http.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

namespace {

bool is_weekend(Date day) {
    const std::chrono::weekday weekday{std::chrono::sys_days(day)};
    return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

void count_unreadable(PriceFileRead& read, int64_t line) {
    // The old count is tested, so only the first fault stores its line; later ones just raise the
    // count.
    if (read.unreadable++ == 0) read.first_unreadable_line = line;
}

// The ISIN shape the NAV file's two ISIN columns hold when filled.
bool is_nav_isin(std::string_view field) { return field.size() == 12 && field.starts_with("IN"); }

// Empty fields are kept so that positions hold: "a;;b" gives "a", "" and "b", and an empty line
// gives one empty field. The results are views into the line's text and must not outlive it.
std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t end = line.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Result<size_t> find_csv_column(std::span<const std::string_view> header, std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return i;
    }
    return fail(fmt::format("bhavcopy has no {} column", name));
}

bool is_eq_series(std::optional<std::string_view> field) { return field && trim(*field) == "EQ"; }

Result<PriceFileRead> read_equity_bhavcopy(std::string_view zip_bytes, size_t entry_cap) {
    auto entry = read_first_zip_entry(zip_bytes, entry_cap);
    if (!entry) return fail(std::move(entry).error());
    auto table = read_csv_table(*entry, {.strip_bom = true});
    if (!table) return fail(std::move(table).error());
    // An empty file has a header of no fields: its first column is missing.
    const std::span<const std::string_view> header =
        table->empty() ? std::span<const std::string_view>() : (*table)[0].fields;
    std::array<size_t, 5> columns{};
    // The order here must match the structured binding below, and it decides which missing column
    // is reported first.
    constexpr std::array<std::string_view, 5> NAMES = {"ISIN", "ClsPric", "TradDt", "TckrSymb",
                                                       "SctySrs"};
    for (size_t i = 0; i < NAMES.size(); ++i) {
        auto index = find_csv_column(header, NAMES[i]);
        if (!index) return fail(std::move(index).error());
        columns[i] = *index;
    }
    const auto [isin_at, close_at, date_at, symbol_at, series_at] = columns;
    // The highest column index plus one: columns at 0, 3, 5, 7 and 8 need 9 fields. Records that
    // pass this length check can be indexed at all five columns.
    const size_t needed = *std::max_element(columns.begin(), columns.end()) + 1;

    struct SymbolQuote {
        PriceQuote quote;
        bool eq = false;
    };
    PriceFileRead read;
    std::vector<SymbolQuote> by_symbol;  // in order of first appearance
    std::map<std::string, size_t, std::less<>> symbol_index;
    // Row 0 is the header. An empty table does not get this far, because its ISIN column was
    // already reported missing.
    for (size_t r = 1; r < table->size(); ++r) {
        const CsvRecordView record = (*table)[r];
        if (!record.valid_utf8 || record.fields.size() < needed) {
            count_unreadable(read, record.line);
            continue;
        }
        const std::string_view isin = record.fields[isin_at];
        // A record without an ISIN is passed over uncounted, and gives no symbol quote either.
        if (isin.empty()) continue;
        auto close = Decimal::parse(trim(record.fields[close_at]));
        auto date = parse_iso_date(trim(record.fields[date_at]));
        if (!close || !date) {
            count_unreadable(read, record.line);
            continue;
        }
        // ISIN quotes are not merged: an ISIN listed in two series gives two quotes.
        read.quotes.push_back({std::string(isin), *close, *date, "NSE"});
        const std::string_view symbol = trim(record.fields[symbol_at]);
        if (symbol.empty()) continue;
        const bool eq = is_eq_series(record.fields[series_at]);
        auto found = symbol_index.find(symbol);
        if (found == symbol_index.end()) {
            symbol_index.emplace(std::string(symbol), by_symbol.size());
            by_symbol.push_back({{std::string(symbol), *close, *date, "NSE"}, eq});
        } else if (eq && !by_symbol[found->second].eq) {
            // An EQ record replaces a quote from another series in place, and later records then
            // leave it alone. With closes of 101 in BE, 100 in EQ and 99 in EQ, the symbol keeps
            // 100.
            by_symbol[found->second] = {{std::string(symbol), *close, *date, "NSE"}, true};
        }
    }
    for (SymbolQuote& entry_quote : by_symbol) read.quotes.push_back(std::move(entry_quote.quote));
    return read;
}

PriceFileRead read_amfi_nav(std::string_view bytes) {
    const std::string text = lossy_utf8(bytes);
    PriceFileRead read;
    // The lines and fields below are views into text, so it has to live through the whole loop;
    // each quote copies its ISIN out.
    std::string_view rest = text;
    int64_t line_number = 0;
    while (!rest.empty()) {
        ++line_number;
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves rest empty, which ends the loop after that line is
        // handled.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        const std::vector<std::string_view> fields = split_fields(line, ';');
        if (fields.size() < 6) continue;  // headings, scheme categories, blank lines
        // NAV and date are counted from the end, so extra fields in the middle do not shift them:
        // with seven fields they are at 5 and 6, with six at 4 and 5.
        const std::string_view nav_text = fields[fields.size() - 2];
        auto nav = Decimal::parse(nav_text);
        auto date = parse_date(fields.back(), "%d-%b-%Y");
        if (!nav || !date) {
            // A scheme without a NAV today is written "N.A.": not a fault.
            if (nav_text != "N.A." && (is_nav_isin(fields[1]) || is_nav_isin(fields[2]))) {
                // Only lines with an ISIN-shaped field get here, so a row of column titles is
                // skipped uncounted.
                count_unreadable(read, line_number);
            }
            continue;
        }
        // Counted before the ISINs are looked at, so a file whose lines read but hold no ISIN
        // still counts as a known layout.
        ++read.layout_lines;
        for (const std::string_view isin : {fields[1], fields[2]}) {
            if (is_nav_isin(isin)) read.quotes.push_back({std::string(isin), *nav, *date, "AMFI"});
        }
    }
    return read;
}

std::string equity_bhavcopy_path(Date day) {
    return fmt::format("/content/cm/BhavCopy_NSE_CM_0_0_0_{}_F_0000.csv.zip",
                       format_date(day, "%Y%m%d"));
}

PricesJobResult fetch_closing_prices(const std::vector<YearEndPosition>& positions,
                                     const MarketDataAddresses& addresses, size_t entry_cap) {
    PricesJobResult result;
    const Date today = today_local_date();
    HttpAgent agent = make_market_data_agent();

    std::string pending = "no bhavcopy in the last 14 days";
    bool read_one = false;
    // Offsets 0 to 13 cover 14 calendar days with today included, of which the weekend check
    // leaves ten to request.
    for (int n = 0; n <= 13; ++n) {
        const Date day = add_days(today, -n);
        if (is_weekend(day)) continue;
        auto got = http_get_market_file(agent, addresses.nse_archive + equity_bhavcopy_path(day));
        if (!got) {
            pending = got.error();
            break;
        }
        // A successful result holding nothing means there is no file for that day, so the search
        // goes one day further back and pending keeps its first text.
        if (!*got) continue;
        auto read = read_equity_bhavcopy(**got, entry_cap);
        if (!read) {
            // A file that arrives but does not read ends the search instead of falling back to an
            // older day, and its error becomes the note.
            pending = read.error();
            break;
        }
        read_one = true;
        std::move(read->quotes.begin(), read->quotes.end(), std::back_inserter(result.quotes));
        if (read->unreadable > 0) {
            result.notes.push_back(
                fmt::format("NSE bhavcopy: {} row(s) could not be read, the first at line {}",
                            read->unreadable, read->first_unreadable_line));
        }
        // The first file that reads is the newest one, so bhavcopy quotes of different days are
        // not mixed.
        break;
    }
    // A file that read but gave no quotes still counts as read and leaves no note here.
    if (!read_one) result.notes.push_back("NSE bhavcopy: " + pending);

    auto nav_file = http_get_market_file(agent, addresses.amfi_portal + std::string(AMFI_NAV_PATH));
    if (!nav_file) {
        result.notes.push_back("AMFI NAV: " + nav_file.error());
    } else if (!*nav_file) {
        result.notes.push_back("AMFI NAV: not available");
    } else {
        PriceFileRead nav = read_amfi_nav(**nav_file);
        // An error page sent with status 200 holds no NAV line at all.
        if (nav.layout_lines == 0)
            result.notes.push_back("AMFI NAV: no NAV line in a known layout");
        if (nav.unreadable > 0) {
            result.notes.push_back(
                fmt::format("AMFI NAV: {} line(s) could not be read, the first at line {}",
                            nav.unreadable, nav.first_unreadable_line));
        }
        std::move(nav.quotes.begin(), nav.quotes.end(), std::back_inserter(result.quotes));
    }

    // Without positions no settlement prices are requested and result.fno keeps its initial value.
    if (!positions.empty()) {
        result.fno = fetch_fno_settlement_prices(positions, addresses.nse_archive, entry_cap);
    }
    return result;
}

}  // namespace qm
