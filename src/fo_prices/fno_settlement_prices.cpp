/*
 * Finds settlement prices for year-end F&O positions in the exchange's daily archive files.
 * fetch_fno_settlement_prices collects the distinct position dates, downloads one file for each,
 * has read_fno_bhavcopy unpack and parse it, and matches the rows to that date's positions. Both
 * file formats end up as the same FnoBhavRow, so the matching needs no knowledge of the format
 * beyond an empty instrument name. Matching tries the full contract name first and then falls back
 * to expiry, option type, underlying and strike, which it takes from the position's symbol.
 * Problems with a date are gathered as notes and the next date goes on.
 */
#include "fo_prices/fno_settlement_prices.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "prices/market_http.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

namespace {

// Needed because the search steps back by calendar days, and Saturdays and Sundays are not asked
// for.
bool is_weekend(Date day) {
    const std::chrono::weekday weekday{std::chrono::sys_days(day)};
    return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// A strike of zero is how the files write "no strike" for futures.
std::optional<Decimal> read_strike(std::string_view text) {
    // Text that does not parse gives none as well; an option row without a strike can then be
    // matched by its full name but not by its strike.
    auto strike = Decimal::parse(trim(text));
    if (!strike || strike->is_zero()) return std::nullopt;
    return strike;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A text shorter than the prefix is not an error: substr returns what there is, and the comparison
// fails.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The columns of one format, in the order the reading needs them.
constexpr std::array<std::string_view, 6> CURRENT_COLUMNS = {
    "TckrSymb", "FinInstrmNm", "XpryDt", "StrkPric", "OptnTp", "SttlmPric"};
// The order here must stay that of the structured binding in read_older_rows, since the indices
// are handed over by position; the same holds for the list above and read_current_rows.
constexpr std::array<std::string_view, 5> OLDER_COLUMNS = {"SYMBOL", "EXPIRY_DT", "STRIKE_PR",
                                                           "OPTION_TYP", "SETTLE_PR"};

// One missing column rejects the whole format, which is how read_fno_bhavcopy tells the two apart.
// The indices come back in the order of names, not of the header.
template <size_t N>
std::optional<std::array<size_t, N>> find_columns(std::span<const std::string_view> header,
                                                  const std::array<std::string_view, N>& names) {
    std::array<size_t, N> found{};
    for (size_t i = 0; i < N; ++i) {
        auto index = find_fno_csv_column(header, names[i]);
        if (!index) return std::nullopt;
        found[i] = *index;
    }
    return found;
}

// A record that is not UTF-8 or stops before a column the reading needs
// does not read; it is skipped like the rows whose values do not parse.
template <size_t N>
bool record_reads(const CsvRecordView& record, const std::array<size_t, N>& columns) {
    // Checking the highest index covers the others: with 5 as the highest, a record needs at least
    // 6 fields. The reading loops index the fields without a further check, so this has to run
    // first.
    return record.valid_utf8 &&
           *std::max_element(columns.begin(), columns.end()) < record.fields.size();
}

std::vector<FnoBhavRow> read_current_rows(const CsvTable& table,
                                          const std::array<size_t, 6>& columns) {
    const auto [symbol, name, expiry, strike, option, settle] = columns;
    std::vector<FnoBhavRow> rows;
    // Record 0 is the header. Rows that are skipped leave no trace, so the result can be empty
    // without being a failure.
    for (size_t i = 1; i < table.size(); ++i) {
        const CsvRecordView record = table[i];
        if (!record_reads(record, columns)) continue;
        auto expiry_date = parse_iso_date(trim(record.fields[expiry]));
        auto price = Decimal::parse(trim(record.fields[settle]));
        if (!expiry_date || !price) continue;
        std::string option_type(trim(record.fields[option]));
        // An empty option type marks a future here; it is written as FUT so that both formats
        // compare equal to what split_fno_position_symbol returns.
        if (option_type.empty()) option_type = "FUT";
        rows.push_back({std::string(trim(record.fields[symbol])),
                        std::string(trim(record.fields[name])), std::move(option_type), *price,
                        read_strike(record.fields[strike]), *expiry_date});
    }
    return rows;
}

std::vector<FnoBhavRow> read_older_rows(const CsvTable& table,
                                        const std::array<size_t, 5>& columns) {
    const auto [symbol, expiry, strike, option, settle] = columns;
    std::vector<FnoBhavRow> rows;
    for (size_t i = 1; i < table.size(); ++i) {
        const CsvRecordView record = table[i];
        if (!record_reads(record, columns)) continue;
        // This format writes the expiry with a month name, as in 27-MAR-2025, where the current
        // one uses an ISO date.
        auto expiry_date = parse_date(trim(record.fields[expiry]), "%d-%b-%Y");
        auto price = Decimal::parse(trim(record.fields[settle]));
        if (!expiry_date || !price) continue;
        // Futures are marked XX (or FF) in this format.
        const std::string_view marked = trim(record.fields[option]);
        std::string option_type = marked == "CE" || marked == "PE" ? std::string(marked) : "FUT";
        // The empty instrument name keeps these rows out of the match by full name.
        rows.push_back({std::string(trim(record.fields[symbol])), std::string(),
                        std::move(option_type), *price, read_strike(record.fields[strike]),
                        *expiry_date});
    }
    return rows;
}

}  // namespace

std::optional<size_t> find_fno_csv_column(std::span<const std::string_view> header,
                                          std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i) {
        // The first of several equal headers wins. Only the header field is trimmed, so name must
        // come without spaces around it.
        if (trim(header[i]) == name) return i;
    }
    return std::nullopt;
}

Result<std::vector<FnoBhavRow>> read_fno_bhavcopy(std::string_view zip_bytes, size_t entry_cap) {
    auto entry = read_first_zip_entry(zip_bytes, entry_cap);
    if (!entry) return fail(std::move(entry).error());
    // A byte order mark left in place would become part of the first header field and keep it from
    // matching its column name.
    auto table = read_csv_table(*entry, {.strip_bom = true});
    if (!table) return fail(std::move(table).error());
    if (table->empty()) return fail("not an NSE F&O bhavcopy");
    const std::span<const std::string_view> header = (*table)[0].fields;
    // The rows copy their text into strings of their own, so the result does not depend on the
    // entry or the table, which end with this function.
    if (auto columns = find_columns(header, CURRENT_COLUMNS)) {
        return read_current_rows(*table, *columns);
    }
    if (auto columns = find_columns(header, OLDER_COLUMNS)) {
        return read_older_rows(*table, *columns);
    }
    return fail("not an NSE F&O bhavcopy");
}

std::pair<std::string, std::string> split_fno_position_symbol(std::string_view symbol) {
    std::vector<std::string_view> words = split_words(symbol);
    if (words.size() <= 1) {
        const std::string_view word = trim(symbol);
        for (std::string_view ending : {"FUT", "CE", "PE"}) {
            if (ends_with(word, ending)) {
                return {std::string(word.substr(0, word.size() - ending.size())),
                        std::string(ending)};
            }
        }
        return {std::string(word), "FUT"};
    }
    // Words such as "OPTIDX NIFTY 27MAR2025 23000 CE": the instrument word
    // and the expiry are not part of the base.
    if (starts_with(words.front(), "FUT") || starts_with(words.front(), "OPT")) {
        words.erase(words.begin());
    }
    // The expiry word goes because the base is compared by its start and its end alone. From
    // "OPTIDX NIFTY 27MAR2025 23000 CE" the words NIFTY, 23000 and CE are left; CE becomes the
    // type and the rest joins to NIFTY23000, which starts with the underlying and ends with the
    // strike.
    std::erase_if(words,
                  [](std::string_view word) { return parse_date(word, "%d%b%Y").has_value(); });
    std::string option_type = "FUT";
    // The words can be used up by now, for example when the symbol was an instrument word and a
    // date, so back() needs the check.
    if (!words.empty() && (words.back() == "CE" || words.back() == "PE")) {
        option_type = std::string(words.back());
        words.pop_back();
    }
    std::string base;
    for (std::string_view word : words) base += word;
    return {std::move(base), std::move(option_type)};
}

bool fno_row_matches_strike(std::string_view base, const FnoBhavRow& row) {
    if (row.option_type == "FUT") return true;
    if (!row.strike) return false;
    // Normalising drops trailing zeros, so 22950.50 is looked for as 22950.5.
    return ends_with(base, row.strike->normalized().to_string());
}

std::optional<Decimal> match_fno_settlement_price(const YearEndPosition& position,
                                                  const std::vector<FnoBhavRow>& rows) {
    // The full name identifies the contract by itself, so this pass needs no expiry and runs over
    // all rows before the looser match begins.
    for (const FnoBhavRow& row : rows) {
        if (!row.instrument_name.empty() && row.instrument_name == position.symbol) {
            return row.settlement_price;
        }
    }
    if (!position.expiry) return std::nullopt;
    const auto [base, option_type] = split_fno_position_symbol(position.symbol);
    // The underlying is matched as a prefix, so a base beginning with NIFTYNXT50 also fits rows of
    // NIFTY; taking the longest symbol picks NIFTYNXT50.
    const FnoBhavRow* best = nullptr;
    for (const FnoBhavRow& row : rows) {
        if (row.expiry != *position.expiry || row.option_type != option_type ||
            !starts_with(base, row.symbol) || !fno_row_matches_strike(base, row)) {
            continue;
        }
        // ">=": of two equally long underlyings the later row wins.
        if (!best || row.symbol.size() >= best->symbol.size()) best = &row;
    }
    if (!best) return std::nullopt;
    return best->settlement_price;
}

std::string fno_bhavcopy_path(Date day) {
    return fmt::format("/content/fo/BhavCopy_NSE_FO_0_0_0_{}_F_0000.csv.zip",
                       format_date(day, "%Y%m%d"));
}

std::string older_fno_bhavcopy_path(Date day) {
    // The archive spells the month in capitals: 28 March 2024 gives the folders 2024 and MAR and
    // the file name fo28MAR2024bhav.csv.zip.
    const std::string month = to_upper_ascii(format_date(day, "%b"));
    return fmt::format("/content/historical/DERIVATIVES/{}/{}/fo{}{}{}bhav.csv.zip",
                       format_date(day, "%Y"), month, format_date(day, "%d"), month,
                       format_date(day, "%Y"));
}

FnoPricesResult fetch_fno_settlement_prices(const std::vector<YearEndPosition>& positions,
                                            const std::string& archive_base, size_t entry_cap) {
    FnoPricesResult result;
    // The set gives each date one download however many positions share it, and fixes the
    // ascending order of the result.
    std::set<Date> dates;
    for (const YearEndPosition& position : positions) {
        if (position.segment == "FNO") dates.insert(position.date);
    }
    if (dates.empty()) return result;

    HttpAgent agent = make_market_data_agent();
    for (const Date date : dates) {
        const std::string date_text = format_date(date, "%d-%m-%Y");
        std::optional<std::string> file;
        bool failed = false;
        // Steps back from the position's date until a file is found. For Sunday 31 March 2024, k =
        // 0 and k = 1 fall on the weekend, k = 2 asks for Friday the 29th, and if that day has no
        // file k = 3 asks for Thursday the 28th.
        for (int k = 0; k <= 7 && !file && !failed; ++k) {
            const Date day = add_days(date, -k);
            if (is_weekend(day)) continue;
            for (const std::string& path : {fno_bhavcopy_path(day), older_fno_bhavcopy_path(day)}) {
                auto got = http_get_market_file(agent, archive_base + path);
                // An error and an absent file are different answers. An error ends the search for
                // this date, since going further back could price it from an older day although a
                // nearer file exists; an absent file just moves on to the next path or day.
                if (!got) {
                    result.notes.push_back(
                        fmt::format("NSE F&O bhavcopy for {}: {}", date_text, got.error()));
                    failed = true;
                    break;
                }
                if (*got) {
                    file = std::move(*got);
                    break;
                }
            }
        }
        if (failed) continue;
        if (!file) {
            result.notes.push_back(fmt::format("NSE F&O bhavcopy for {} not found", date_text));
            continue;
        }
        auto rows = read_fno_bhavcopy(*file, entry_cap);
        if (!rows) {
            result.notes.push_back(
                fmt::format("NSE F&O bhavcopy for {}: {}", date_text, rows.error()));
            continue;
        }
        for (const YearEndPosition& position : positions) {
            if (position.segment != "FNO" || position.date != date) continue;
            if (auto price = match_fno_settlement_price(position, *rows)) {
                // Recorded under the position's own date, even when the file is from an earlier
                // day, because the prices are looked up by that date.
                result.prices.push_back({position.symbol, date, *price});
            }
        }
    }
    return result;
}

}  // namespace qm
