// Sections:
//   1. Column lookup and fields
//   2. Shared rules: quantities, prices, sides, trade ids
//   3. Segment, symbol and time mappings
//   4. Zerodha trade book
//   5. Fyers trade book
//   6. Fyers tradebook report
#include "import/trade_book_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "import/client_id_line.h"
#include "import/derivative_symbol_parts.h"
#include "text/csv_reader.h"
#include "text/text.h"

namespace qm {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Strips repeated marks too, since a leftover one would stick to the first header cell and keep it
// from matching its name. The result is a view into the argument, which must outlive it.
std::string_view strip_leading_boms(std::string_view text) {
    while (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. Column lookup and fields
// ---------------------------------------------------------------------------

namespace {

// Header and record fields as strings or as views of a CsvTable.
template <class Field>
std::optional<size_t> find_column_in(std::span<const Field> header, std::string_view name) {
    // The leftmost match wins when a header repeats a name. The position found here is later used
    // unchanged to index every record.
    for (size_t i = 0; i < header.size(); ++i) {
        if (iequals_ascii(trim(header[i]), name)) return i;
    }
    return std::nullopt;
}

template <class Field>
Result<size_t> require_column_in(std::span<const Field> header, std::string_view name) {
    if (auto position = find_column_in(header, name)) return *position;
    return fail(fmt::format("trade book has no '{}' column", name));
}

// The field at position, trimmed, as a view; empty when the record is
// shorter.
std::string_view field_view(std::span<const std::string_view> record, size_t position) {
    return position < record.size() ? trim(record[position]) : std::string_view();
}

}  // namespace

std::optional<size_t> find_column(std::span<const std::string> header, std::string_view name) {
    return find_column_in(header, name);
}

Result<size_t> require_column(std::span<const std::string> header, std::string_view name) {
    return require_column_in(header, name);
}

// The same whole-name lookup as require_column; only the error text differs, naming Fyers.
Result<size_t> require_fyers_column(std::span<const std::string> header, std::string_view name) {
    if (auto position = find_column(header, name)) return *position;
    return fail(fmt::format("Fyers trade book has no '{}' column", name));
}

// Only the header cell is lower-cased, so name must be passed in lower case. The leftmost cell
// beginning with it wins: "trade price" finds a column headed "Trade Price (Rs)".
std::optional<size_t> find_column_by_prefix(std::span<const std::string> header,
                                            std::string_view name) {
    for (size_t i = 0; i < header.size(); ++i) {
        if (to_lower_ascii(trim(header[i])).starts_with(name)) return i;
    }
    return std::nullopt;
}

Result<size_t> require_column_by_prefix(std::span<const std::string> header,
                                        std::string_view name) {
    if (auto position = find_column_by_prefix(header, name)) return *position;
    return fail(fmt::format("Fyers trade book has no '{}' column", name));
}

// A record too short to reach the position and a cell holding only blanks both give an empty
// string, so callers cannot tell them apart.
std::string field_text(std::span<const std::string> record, size_t position) {
    if (position >= record.size()) return {};
    return std::string(trim(record[position]));
}

// Absent means the file has no such column; an empty string means the column is there but the cell
// is blank or missing.
std::optional<std::string> optional_field_text(std::span<const std::string> record,
                                               std::optional<size_t> position) {
    if (!position) return std::nullopt;
    return field_text(record, *position);
}

// ---------------------------------------------------------------------------
// 2. Shared rules
// ---------------------------------------------------------------------------

std::optional<int64_t> round_trade_quantity(const Decimal& quantity) {
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Absent when the rounded number
    // does not fit 64 bits.
    return quantity.round_dp(0, RoundingMode::HalfEven).to_i64();
}

// Ties in the fifth decimal go to the even digit, so 10.00005 becomes 10. Normalising gives equal
// prices one spelling, which numbered_trade_id relies on because the price's text is part of its
// key.
Decimal round_trade_price(const Decimal& price) {
    return price.round_dp(4, RoundingMode::HalfEven).normalized();
}

// Commas are dropped wherever they stand and their grouping is not checked, so "1,23,456.50" and
// "123,456.50" read alike.
std::optional<Decimal> parse_decimal_without_commas(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c != ',') digits.push_back(c);
    }
    return Decimal::parse(digits);
}

// Builds an id for layouts from which no trade id is read. A key not seen before starts at 0 in
// the map, so the first fill gets 1 and an identical one 2: two fills of 50 at 101.5 in order 7 on
// 2 December 2024 end in "|50|101.5|1" and "|50|101.5|2". The same rows in the same order
// therefore get the same ids again, provided each file starts with an empty map.
std::string numbered_trade_id(TradeKeyCounts& counts, std::string_view order_id, Date date,
                              int64_t qty, const Decimal& price) {
    std::string key = fmt::format("{}|{}|{}|{}", order_id, iso_date(date), qty, price.to_string());
    const int64_t n = ++counts[key];
    return fmt::format("{}|{}", key, n);
}

namespace {

// Quantity of one record. A value beyond the 64-bit range is refused rather
// than stored as a trade of 0 units.
Result<int64_t> read_quantity(std::optional<Decimal> parsed, int64_t scale_by, int64_t line) {
    auto bad = [line] { return fail(fmt::format("line {}: bad quantity", line)); };
    if (!parsed) return bad();
    Decimal value = *parsed;
    // Scaling comes before rounding so that the decimals survive: 12.345 units times 1000 are
    // stored as 12345, where rounding first would leave 12000. A product that overflows is refused
    // like an unreadable quantity.
    if (scale_by != 1) {
        auto scaled = value.checked_mul(Decimal::from_int(scale_by));
        if (!scaled) return bad();
        value = *scaled;
    }
    auto units = round_trade_quantity(value);
    if (!units) return bad();
    return *units;
}

// Takes the parse result as it is, so that an unreadable price is turned into an error naming its
// line in one place for the three readers.
Result<Decimal> read_price(std::optional<Decimal> parsed, int64_t line) {
    if (!parsed) return fail(fmt::format("line {}: bad price", line));
    return round_trade_price(*parsed);
}

// 'B' or 'S' from the lower-cased side text; none for anything else.
std::optional<char> side_of(std::string_view lowered) {
    if (lowered == "buy") return 'B';
    if (lowered == "sell") return 'S';
    return std::nullopt;
}

// Drops the parser's error text, for callers that only ask whether the text fits and go on to
// another format or word when it does not.
std::optional<Date> parse_date_opt(std::string_view text, std::string_view format) {
    auto date = parse_date(text, format);
    if (!date) return std::nullopt;
    return *date;
}

// A number a spreadsheet wrote in exponent form ("1.1E+15", "2.60825E+13"):
// digits, an optional fraction, then E and a whole exponent.
bool is_exponent_form(std::string_view text) {
    // The lambda moves i past a run of digits and tells whether there was at least one, so
    // "1.E+15" and "E+15" are both refused.
    size_t i = 0;
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (!digits()) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i == text.size() || (text[i] != 'E' && text[i] != 'e')) return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // The exponent must use up the rest of the text: "1.1E+15" matches, while "1E5X" and a plain
    // "1600000000000000" do not.
    return digits() && i == text.size();
}

// An order or trade id in exponent form has lost its digits, and with them
// the row's identity: a re-import would store every row again.
Status check_id_digits(std::string_view what, std::string_view id, int64_t line) {
    // Only the exponent form is refused; an empty id or a word such as "IPO" passes.
    if (!is_exponent_form(id)) return {};
    return fail(fmt::format(
        "line {}: the {} {} was rewritten by a spreadsheet; import the file as the broker sent it",
        line, what, id));
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. Segment, symbol and time mappings
// ---------------------------------------------------------------------------

std::optional<Segment> zerodha_segment_code(std::string_view text) {
    // Mutual funds matter beyond the name: the Zerodha reader stores their quantity in thousandths
    // of a unit. A code that is not listed gives none, on which that reader refuses the file.
    const std::string_view code = trim(text);
    auto is = [code](std::string_view name) { return iequals_ascii(code, name); };
    if (is("EQ")) return Segment::Cash;
    if (is("FO")) return Segment::Fno;
    if (is("CD") || is("CDS")) return Segment::Cds;
    if (is("CO") || is("COM") || is("MCX")) return Segment::Comm;
    if (is("MF")) return Segment::Mf;
    return std::nullopt;
}

// Splits at the first underscore: "nse_fo" gives the F&O segment and exchange "NSE". Only the part
// behind the underscore is checked against known names; the part before it is passed on
// upper-cased as it stands.
std::optional<SegmentAndExchange> fyers_segment_and_exchange(std::string_view text) {
    const std::string upper = to_upper_ascii(trim(text));
    const size_t underscore = upper.find('_');
    if (underscore == std::string::npos) return std::nullopt;
    const std::string_view kind = std::string_view(upper).substr(underscore + 1);
    std::optional<Segment> segment;
    if (kind == "CM" || kind == "EQ" || kind == "CASH") {
        segment = Segment::Cash;
    } else if (kind == "FO" || kind == "FNO") {
        segment = Segment::Fno;
    } else if (kind == "COM" || kind == "COMM") {
        segment = Segment::Comm;
    } else if (kind == "CD" || kind == "CDS" || kind == "CUR") {
        segment = Segment::Cds;
    }
    if (!segment) return std::nullopt;
    return SegmentAndExchange{*segment, upper.substr(0, underscore)};
}

// Rewrites a contract name that opens with a two-letter type code: "IO CE NIFTY 26Dec2024 24000"
// becomes "OPTIDX NIFTY 26Dec2024 24000 CE" with expiry 26 December 2024. Text without a known
// code comes back unchanged and without an expiry.
InstrumentSymbol fyers_instrument_symbol(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> CODES[] = {
        {"IO", "OPTIDX"}, {"SO", "OPTSTK"}, {"IF", "FUTIDX"}, {"SF", "FUTSTK"},
        {"CO", "OPTCUR"}, {"CF", "FUTCUR"}, {"MO", "OPTFUT"}, {"MF", "FUTCOM"},
    };
    // The words are views into text, so erasing some of them below leaves the characters
    // untouched.
    std::vector<std::string_view> words = split_words(text);
    if (words.empty()) return {std::string(text), std::nullopt};
    std::string_view type;
    for (const auto& [code, name] : CODES) {
        // The code is compared in exact case, unlike the segment names.
        if (words.front() == code) type = name;
    }
    if (type.empty()) return {std::string(text), std::nullopt};

    words.erase(words.begin());
    std::string_view option_kind;
    // CE or PE is taken out here and put back at the very end of the symbol, after the strike.
    if (!words.empty() && (words.front() == "CE" || words.front() == "PE")) {
        option_kind = words.front();
        words.erase(words.begin());
    }
    InstrumentSymbol result;
    // The first word that reads as a date is the expiry. It stays in the symbol as well, which
    // keeps contracts of different expiries apart by name.
    for (std::string_view word : words) {
        if (auto expiry = parse_date_opt(word, "%d%b%Y")) {
            result.expiry = expiry;
            break;
        }
    }
    std::string rest;
    for (std::string_view word : words) {
        if (!rest.empty()) rest += ' ';
        rest += word;
    }
    result.symbol = fmt::format("{} {}", type, rest);
    if (!option_kind.empty()) {
        result.symbol += ' ';
        result.symbol += option_kind;
    }
    return result;
}

// "02:15 PM" becomes "14:15:00", and "9:05 AM" would become "09:05:00" through the same two-digit
// formatting. Text that fits neither format, an empty one included, is returned as it is instead
// of failing the row.
std::string normalise_trade_time(std::string_view text) {
    for (std::string_view format : {"%I:%M %p", "%H:%M:%S"}) {
        if (auto time = parse_time(text, format)) {
            return fmt::format("{:02}:{:02}:{:02}", time->hour, time->minute, time->second);
        }
    }
    return std::string(text);
}

// ---------------------------------------------------------------------------
// Rows cut off by an interrupted download
// ---------------------------------------------------------------------------

namespace {

// Selects the test that looks_cut applies to the last column's cell.
enum class LastFieldKind { Text, Number, Date, DateTime, OrderId };

// What the header's last column holds, and how its cells looked in the rows
// above: the last line of a file that ends without a line break may have
// been cut inside that cell, and a cut cell often still reads ("12" of
// "1234.50", "2023-08-03" of "2023-08-03T09:15:42").
struct LastFieldShape {
    // The default for columns whose contents give no hint of a cut; such a cell is only suspect
    // when it is empty.
    LastFieldKind kind = LastFieldKind::Text;
    // Gathers how the rows above wrote their decimals, the measure for whether the final number
    // has lost some.
    ColumnDecimals decimals;
    bool filled_above = false;

    // To be called only with cells of rows that were read successfully. filled_above is
    // overwritten each time, so it describes the row directly above and not the whole column.
    void note(std::string_view text) {
        filled_above = !text.empty();
        if (kind == LastFieldKind::Number) decimals.note(text);
    }

    bool looks_cut(std::string_view text) const {
        // An empty last cell counts as cut only if the row just above had text there; a column
        // that is normally left blank must not get the file refused.
        if (text.empty()) return filled_above;
        switch (kind) {
            case LastFieldKind::Number:
                return amount_looks_cut(text, decimals.decimals());
            case LastFieldKind::Date:
                // The length is checked besides the parse, so a shortened day such as "2023-08-1"
                // is caught even if the parser would take it.
                return !parse_date_opt(text, "%Y-%m-%d") || text.size() != 10;
            case LastFieldKind::DateTime:
                // "2023-08-03T09:15:42" or "2023-08-03 09:15:42", every digit there.
                return text.size() != 19 || !parse_date_opt(text.substr(0, 10), "%Y-%m-%d") ||
                       (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':' ||
                       !is_ascii_digits(text.substr(11, 2)) ||
                       !is_ascii_digits(text.substr(14, 2)) || !is_ascii_digits(text.substr(17, 2));
            case LastFieldKind::OrderId: {
                // NSE's order ids have 16 digits, BSE's 19.
                std::string_view id = text;
                while (id.starts_with('=')) id.remove_prefix(1);
                while (id.starts_with('"')) id.remove_prefix(1);
                while (id.ends_with('"')) id.remove_suffix(1);
                // Only all-digit ids can be judged by length: one of 12 digits looks cut, while an
                // id with letters is let through. The marks a spreadsheet export puts around the
                // number are removed first so that they do not count.
                return is_ascii_digits(id) && id.size() != 16 && id.size() != 19;
            }
            case LastFieldKind::Text:
                return false;
        }
        return false;
    }
};

// Reads one data record with read, refusing the file as cut off when the
// record stops short of the header, or when it is the last line, has no
// line break after it, and either fails to read or ends in a cell that
// looks cut.
template <class Record, class Read>
Status read_checked_record(const Record& record, size_t header_fields, LastFieldShape& shape,
                           const Read& read) {
    // Must come first: the next statement indexes the header's last column, which a shorter record
    // does not have.
    if (is_short_record(record, header_fields)) return fail(csv_incomplete_row_error(record.line));
    const std::string_view last_text =
        header_fields == 0 ? std::string_view() : trim(record.fields[header_fields - 1]);
    // Tested before read runs, because read appends the row and a cut number would parse without
    // complaint.
    if (!record.terminated && shape.looks_cut(last_text)) {
        return fail(csv_incomplete_row_error(record.line));
    }
    // When the unterminated last line fails to read, the likely cause is the cut, so the user is
    // told the file is incomplete and not, say, that a date is bad. With a line break behind the
    // record, the reader's own error stands.
    if (auto done = read(record); !done) {
        if (!record.terminated) return fail(csv_incomplete_row_error(record.line));
        return done;
    }
    // Reached only for accepted records, so the shape never learns from a refused one.
    shape.note(last_text);
    return {};
}

// read_checked_record over every record after the header line, blank ones
// passed over; the first refusal ends the reading.
template <class Read>
Status read_checked_records(const std::vector<CsvRecord>& records, size_t header_fields,
                            LastFieldShape& shape, const Read& read) {
    // Record 0 is the header. A file without records runs no turn of the loop and counts as
    // success.
    for (size_t i = 1; i < records.size(); ++i) {
        if (is_blank_record(records[i])) continue;
        if (auto done = read_checked_record(records[i], header_fields, shape, read); !done)
            return done;
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// 4. Zerodha trade book
// ---------------------------------------------------------------------------

namespace {

// Zerodha writes its numbers from single-precision floats with six
// decimals: 274.200012 for 274.20, 3427.350098 for 3427.35. Rounded to 4
// places the noise would stay from 1,024 up (1024.060059 gives 1024.0601),
// so a number with more than 4 decimals is taken as the float it came from:
// the shortest decimal that reads back as the same float. Anything else is
// returned as written.
std::string single_precision_text(std::string_view text) {
    // "274.200012" is read as a float and written back as "274.2"; "1024.060059" gives "1024.06".
    // "101.2500" has just four decimals and is returned untouched, as is a number without a point.
    const size_t point = text.find('.');
    if (point == std::string_view::npos || text.size() - point - 1 <= 4) return std::string(text);
    for (char c : text.substr(point + 1)) {
        if (c < '0' || c > '9') return std::string(text);
    }
    float value = 0;
    const char* const end = text.data() + text.size();
    // from_chars must consume the whole text. It stops at the comma of "1,024.060059", which is
    // then handed back as written for the decimal parser to judge.
    const auto [parsed_to, parse_error] = std::from_chars(text.data(), end, value);
    if (parse_error != std::errc() || parsed_to != end) return std::string(text);
    char buffer[64];
    // Without a precision argument to_chars writes the fewest digits that read back as the same
    // float; the fixed format keeps an exponent out of the result.
    const auto [written_to, write_error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (write_error != std::errc()) return std::string(text);
    return std::string(buffer, written_to);
}

}  // namespace

// Works in one pass: the first record sets the column positions and the shape of the last column,
// and each later non-blank one goes through read_checked_record to read_record, which appends a
// row. The first error ends the pass and the rows read so far are dropped.
Result<std::vector<TradeBookRow>> parse_zerodha_tradebook_csv(std::string_view bytes) {
    // The records are read one at a time, so that no table of the whole
    // file is kept beside the rows; the header is read from the first.
    size_t col[10];
    // The order is a contract: read_record unpacks col in this order, and the header step refers
    // to quantity and price as entries 6 and 7. Change all three together.
    static constexpr std::string_view REQUIRED[] = {
        "symbol",     "isin",     "trade_date", "exchange", "segment",
        "trade_type", "quantity", "price",      "trade_id", "order_id"};
    std::optional<size_t> c_exec_time;
    std::optional<size_t> c_expiry;
    bool header_read = false;
    auto read_header = [&](std::span<const std::string_view> header) -> Status {
        header_read = true;
        // Columns are looked up in this order and the first one missing names the error.
        for (size_t k = 0; k < std::size(REQUIRED); ++k) {
            auto position = require_column_in(header, REQUIRED[k]);
            if (!position) return fail(std::move(position).error());
            col[k] = *position;
        }
        // These two may be missing; their fields are then simply left unset in the rows.
        c_exec_time = find_column_in(header, "order_execution_time");
        c_expiry = find_column_in(header, "expiry_date");
        return {};
    };

    // Fields are read as views of the record; only the texts a row keeps
    // are copied.
    std::vector<TradeBookRow> rows;
    size_t header_fields = 0;
    LastFieldShape last_shape;
    auto read_record = [&](const CsvRecordView& record) -> Status {
        const auto [c_symbol, c_isin, c_date, c_exchange, c_segment, c_side, c_qty, c_price,
                    c_trade_id, c_order_id] = col;
        const std::span<const std::string_view> f = record.fields;
        const int64_t line = record.line;
        const std::string_view symbol = field_view(f, c_symbol);
        // A record without a symbol is passed over silently, before its other fields can raise an
        // error.
        if (symbol.empty()) return {};
        TradeBookRow row;
        row.symbol = std::string(symbol);

        auto date = parse_iso_date(field_view(f, c_date));
        if (!date) return fail(fmt::format("line {}: bad trade_date", line));
        row.trade_date = *date;

        const std::string_view segment_text = field_view(f, c_segment);
        auto segment = zerodha_segment_code(segment_text);
        if (!segment) return fail(fmt::format("line {}: unknown segment '{}'", line, segment_text));
        row.segment = *segment;

        const std::string_view side_text = field_view(f, c_side);
        std::optional<char> side;
        // The comparison ignores case without making a copy; the lower-cased copy is made only for
        // the error text.
        if (iequals_ascii(side_text, "buy")) side = 'B';
        if (iequals_ascii(side_text, "sell")) side = 'S';
        if (!side) {
            return fail(
                fmt::format("line {}: unknown trade_type '{}'", line, to_lower_ascii(side_text)));
        }
        row.side = *side;

        // Whole units, the usual case, need no decimal arithmetic.
        const std::string_view qty_text = field_view(f, c_qty);
        // Eighteen digits stay below the 64-bit limit of about 9.2 times 10 to the 18th, so the
        // loop cannot overflow. Mutual funds are kept out because their quantity must still be
        // multiplied by 1000.
        if (row.segment != Segment::Mf && qty_text.size() <= 18 && is_ascii_digits(qty_text)) {
            row.qty = 0;
            for (char c : qty_text) row.qty = row.qty * 10 + (c - '0');
        } else {
            // Fractions, longer numbers and mutual funds go this way: a fund quantity of "12.345"
            // is stored as 12345, and any other segment is rounded to whole units.
            auto qty = read_quantity(Decimal::parse(single_precision_text(qty_text)),
                                     row.segment == Segment::Mf ? 1000 : 1, line);
            if (!qty) return fail(std::move(qty).error());
            row.qty = *qty;
        }

        // The float noise must go before read_price rounds to four places; otherwise "1024.060059"
        // would be stored as 1024.0601 instead of 1024.06.
        auto price =
            read_price(Decimal::parse(single_precision_text(field_view(f, c_price))), line);
        if (!price) return fail(std::move(price).error());
        row.price = *price;

        row.exchange = std::string(field_view(f, c_exchange));
        row.isin = std::string(field_view(f, c_isin));
        row.trade_id = std::string(field_view(f, c_trade_id));
        row.order_id = std::string(field_view(f, c_order_id));
        // Both ids are checked, since either one in exponent form may have become equal to the id
        // of a different trade.
        if (auto ok = check_id_digits("trade id", row.trade_id, line); !ok) return fail(ok.error());
        if (auto ok = check_id_digits("order id", row.order_id, line); !ok) return fail(ok.error());
        // The trade id matches in any letter case, "UNKNOWN" only in capitals; a blank exchange
        // counts as off-market too.
        row.off_market =
            iequals_ascii(row.trade_id, "IPO") || row.exchange == "UNKNOWN" || row.exchange.empty();
        // An empty or unreadable expiry leaves the field absent and does not refuse the row,
        // unlike the trade date.
        if (c_expiry) row.expiry = parse_iso_date(field_view(f, *c_expiry));
        if (c_exec_time) row.exec_time = std::string(field_view(f, *c_exec_time));
        rows.push_back(std::move(row));
        return {};
    };
    auto read = for_each_csv_record(
        bytes, {.strip_bom = true, .open_quote_is_cut = true},
        [&](size_t index, const CsvRecordView& record) -> Status {
            // Checked before anything else is done with the record, the header included, so no
            // invalid text reaches a row.
            if (!record.valid_utf8) return fail(csv_utf8_error(record));
            if (index == 0) {
                if (auto done = read_header(record.fields); !done) return done;
                header_fields = record.fields.size();
                // Cannot wrap below zero: read_header has just found the required columns, so the
                // header has fields.
                const size_t last = header_fields - 1;
                // An optional column that is missing compares unequal to any position, so it never
                // picks a kind. A last column of another sort, such as an order id, is treated as
                // plain text.
                last_shape.kind = c_exec_time == last                ? LastFieldKind::DateTime
                                  : c_expiry == last                 ? LastFieldKind::Date
                                  : col[6] == last || col[7] == last ? LastFieldKind::Number
                                                                     : LastFieldKind::Text;
                // A size estimate to avoid regrowing: the header's line break makes up for a last
                // row that has none, and blank lines merely reserve a little too much.
                rows.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
                return {};
            }
            if (is_blank_record(record)) return {};
            return read_checked_record(record, header_fields, last_shape, read_record);
        });
    if (!read) return fail(std::move(read).error());
    // With no record at all the callback never ran. Passing an empty header yields the usual
    // error, that there is no 'symbol' column, instead of an empty success.
    if (!header_read) {
        if (auto done = read_header({}); !done) return fail(std::move(done).error());
    }
    return rows;
}

// ---------------------------------------------------------------------------
// 5. Fyers trade book
// ---------------------------------------------------------------------------

Result<std::vector<TradeBookRow>> parse_fyers_tradebook_csv(std::string_view bytes) {
    // Invalid sequences are replaced here, where the Zerodha reader refuses them.
    const std::string text = lossy_utf8(bytes);
    auto records = read_csv(strip_leading_boms(text), {.open_quote_is_cut = true});
    if (!records) return fail(std::move(records).error());
    // Gives the span something to refer to when the file has no records. The first column lookup
    // then fails, so nothing below ever sees an empty header.
    static const std::vector<std::string> NO_HEADER;
    const std::span<const std::string> header =
        records->empty() ? std::span<const std::string>(NO_HEADER) : records->front().fields;

    size_t col[7];
    // Names are in lower case because the prefix search folds only the header cells. The order
    // must match the unpacking of col below.
    static constexpr std::string_view REQUIRED[] = {
        "date", "segment", "symbol", "trade type", "quantity", "trade price", "order id"};
    for (size_t k = 0; k < std::size(REQUIRED); ++k) {
        auto position = require_column_by_prefix(header, REQUIRED[k]);
        if (!position) return fail(std::move(position).error());
        col[k] = *position;
    }
    const auto [c_date, c_segment, c_symbol, c_side, c_qty, c_price, c_order_id] = col;
    // Optional: without a time column the rows carry no execution time, and nothing fails.
    const auto c_time = find_column_by_prefix(header, "time");
    LastFieldShape last_shape;
    // The subtraction is sound because the required columns were found above. When any other
    // column is last, the shape stays Text and only an empty cell is suspect.
    if (const size_t last = header.size() - 1; last == c_qty || last == c_price) {
        last_shape.kind = LastFieldKind::Number;
    }

    // Lives as long as the whole file is being read, since identical fills can be far apart and
    // must still be numbered in sequence.
    TradeKeyCounts counts;
    std::vector<TradeBookRow> rows;
    rows.reserve(records->size());
    auto read_record = [&](const CsvRecord& record) -> Status {
        const std::span<const std::string> f = record.fields;
        const int64_t line = record.line;
        const std::string symbol_text = field_text(f, c_symbol);
        // Records without a symbol are skipped, whatever else they hold.
        if (symbol_text.empty()) return {};
        TradeBookRow row;

        const std::string date_text = field_text(f, c_date);
        // Day first: "03/08/2023" is 3 August. An ISO date is accepted as the second choice.
        auto date = parse_date_opt(date_text, "%d/%m/%Y");
        if (!date) date = parse_iso_date(date_text);
        if (!date) return fail(fmt::format("line {}: bad date '{}'", line, date_text));
        row.trade_date = *date;

        const std::string segment_text = field_text(f, c_segment);
        auto segment = fyers_segment_and_exchange(segment_text);
        if (!segment) return fail(fmt::format("line {}: unknown segment '{}'", line, segment_text));
        // One segment cell supplies both fields; "NSE_CM" gives Cash and "NSE".
        row.segment = segment->segment;
        row.exchange = std::move(segment->exchange);

        const std::string side_text = to_lower_ascii(field_text(f, c_side));
        auto side = side_of(side_text);
        if (!side) return fail(fmt::format("line {}: unknown trade type '{}'", line, side_text));
        row.side = *side;

        auto qty = read_quantity(Decimal::parse(field_text(f, c_qty)), 1, line);
        if (!qty) return fail(std::move(qty).error());
        row.qty = *qty;

        auto price = read_price(Decimal::parse(field_text(f, c_price)), line);
        if (!price) return fail(std::move(price).error());
        row.price = *price;

        // Cash symbols are kept as written. For the others the contract name is the only source of
        // the expiry, so it is taken apart and rewritten.
        if (row.segment == Segment::Cash) {
            row.symbol = symbol_text;
        } else {
            InstrumentSymbol instrument = fyers_instrument_symbol(symbol_text);
            row.symbol = std::move(instrument.symbol);
            row.expiry = instrument.expiry;
        }
        if (c_time) row.exec_time = normalise_trade_time(field_text(f, *c_time));
        row.order_id = field_text(f, c_order_id);
        if (auto ok = check_id_digits("order id", row.order_id, line); !ok) return fail(ok.error());
        // Must follow the rounding of quantity and price, because their stored values go into the
        // key; the id would otherwise depend on how the file spells a number.
        row.trade_id = numbered_trade_id(counts, row.order_id, row.trade_date, row.qty, row.price);
        rows.push_back(std::move(row));
        return {};
    };
    // One refused record fails the whole file; the rows collected before it are not returned.
    if (auto done = read_checked_records(*records, header.size(), last_shape, read_record); !done)
        return fail(std::move(done).error());
    return rows;
}

// ---------------------------------------------------------------------------
// 6. Fyers tradebook report
// ---------------------------------------------------------------------------

namespace {

// A segment together with the flag by which report_exchange picks MCX.
struct ReportSegment {
    Segment segment;
    bool commodity;
};

// Expects lower-cased text and matches it whole. Text that is not listed gives none, which the
// reader turns into an error quoting it.
std::optional<ReportSegment> report_segment(std::string_view lowered) {
    if (lowered == "equity") return ReportSegment{Segment::Cash, false};
    if (lowered == "f&o" || lowered == "derivatives") return ReportSegment{Segment::Fno, false};
    if (lowered == "currency") return ReportSegment{Segment::Cds, false};
    if (lowered == "commodity" || lowered == "commodities") {
        return ReportSegment{Segment::Comm, true};
    }
    return std::nullopt;
}

// Spreadsheet exports write long numbers as ="1600000000000000001".
std::string clean_report_order_id(std::string_view text) {
    while (text.starts_with('=')) text.remove_prefix(1);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
}

// Splits into views without losing whether the text ended in a line break: "a\n" gives "a" and an
// empty line, "a" gives just "a". The report reader needs this when it joins the lines again.
std::vector<std::string_view> report_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // A '\r' is dropped only as part of a "\r\n" break; on a last line with no break it
        // remains in the line.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> report_client_code(std::span<const std::string_view> lines) {
    constexpr std::string_view LABEL = "Client ID,";
    // Only the first 12 lines are searched. The first one starting with the label, in exact case,
    // settles the answer even if it yields no code.
    for (size_t i = 0; i < lines.size() && i < 12; ++i) {
        const std::string_view line = strip_leading_boms(lines[i]);
        if (line.starts_with(LABEL)) return client_code_of_label_line(line);
    }
    return std::nullopt;
}

bool is_digits(std::string_view text) {
    // The empty text needs its own test, since all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A derivative on an index only BSE lists. The report names the contract
// either in words ("SENSEX 24 Dec 80000 CE") or as the exchange does
// ("SENSEX24D2080000CE"); its first word, without an exchange prefix, leads
// with the underlying.
bool is_bse_index_derivative(std::string_view symbol) {
    const std::vector<std::string_view> words = split_words(symbol);
    if (words.empty()) return false;
    std::string first = to_upper_ascii(words.front());
    // Removes an exchange prefix: "BSE:SENSEX24D2080000CE" goes on as "SENSEX24D2080000CE".
    if (const size_t colon = first.find(':'); colon != std::string::npos) first.erase(0, colon + 1);
    auto bse_only = [](std::string_view underlying) {
        return underlying == "SENSEX" || underlying == "BANKEX" || underlying == "SENSEX50";
    };
    // In the worded form the first word is the underlying itself; only the exchange's run-together
    // form has to be split.
    if (bse_only(first)) return true;
    const auto split = split_derivative_symbol(first);
    return split && bse_only(split->underlying);
}

// NSE's order ids have 16 digits, BSE's 19.
std::string report_exchange(const ReportSegment& segment, std::string_view order_id,
                            std::string_view symbol) {
    // The order matters: commodities are settled first, because the length of the order id only
    // separates NSE from BSE. The index name then catches BSE contracts whose id is not 19 digits,
    // and whatever is left is taken as NSE.
    if (segment.commodity) return "MCX";
    if (order_id.size() == 19 && is_digits(order_id)) return "BSE";
    if (segment.segment == Segment::Fno && is_bse_index_derivative(symbol)) return "BSE";
    return "NSE";
}

}  // namespace

// Finds the header row below the preamble, has the CSV reader parse from there, and maps each
// record to a row. The client code comes from the preamble lines; not finding one leaves it absent
// and is no error.
Result<FyersTradebookReport> parse_fyers_tradebook_report(std::string_view bytes) {
    const std::string decoded = lossy_utf8(bytes);
    const std::vector<std::string_view> lines = report_lines(strip_leading_boms(decoded));

    // The row is recognised by how the line begins, in any letter case, so a header with a quote
    // or blank before the name is not found.
    size_t h = 0;
    while (h < lines.size() && !to_lower_ascii(lines[h]).starts_with("symbol name")) ++h;
    if (h == lines.size()) return fail(std::string("Fyers trade book: header row not found"));

    // The preamble lines stand in as empty lines (the CSV reader counts them
    // but makes no record of them), so that every record, and every error
    // of the reader, carries its line in the file.
    std::string table(h, '\n');
    // Breaks go between lines only. A report that ended in one has an empty last line, which
    // restores it here; one cut off mid-line stays without, and that is how the cut is noticed
    // later.
    for (size_t i = h; i < lines.size(); ++i) {
        if (i > h) table += '\n';
        table += lines[i];
    }
    auto records = read_csv(table, {.open_quote_is_cut = true});
    if (!records) return fail(std::move(records).error());
    // The table holds at least the header line found above, so there is a first record. With five
    // preamble lines it carries line number 6.
    const std::span<const std::string> header = records->front().fields;

    size_t col[7];
    // Compared whole but ignoring case. The order must match the unpacking of col below.
    static constexpr std::string_view REQUIRED[] = {
        "Symbol name", "Date & time",      "Side", "Qty", "Traded price",
        "Segment",     "Exchange order ID"};
    for (size_t k = 0; k < std::size(REQUIRED); ++k) {
        auto position = require_fyers_column(header, REQUIRED[k]);
        if (!position) return fail(std::move(position).error());
        col[k] = *position;
    }
    const auto [c_symbol, c_when, c_side, c_qty, c_price, c_segment, c_order_id] = col;
    LastFieldShape last_shape;
    // When the order id is the last column, its known lengths show a cut that would otherwise pass
    // as a shorter valid number.
    if (const size_t last = header.size() - 1; last == c_order_id) {
        last_shape.kind = LastFieldKind::OrderId;
    } else if (last == c_qty || last == c_price) {
        last_shape.kind = LastFieldKind::Number;
    }

    FyersTradebookReport report;
    TradeKeyCounts counts;
    report.rows.reserve(records->size());
    auto read_record = [&](const CsvRecord& record) -> Status {
        const std::span<const std::string> f = record.fields;
        const int64_t line = record.line;
        TradeBookRow row;
        row.symbol = field_text(f, c_symbol);
        // Skipped before the other cells are read, so a line without a symbol cannot fail the
        // file.
        if (row.symbol.empty()) return {};

        const std::string when_text = field_text(f, c_when);
        // One cell holds both date and time: "02 Dec 2024, 02:15:30 PM" gives 2 December 2024 and
        // "14:15:30".
        auto when = parse_date_time(when_text, "%d %b %Y, %I:%M:%S %p");
        if (!when) return fail(fmt::format("line {}: bad date '{}'", line, when_text));
        row.trade_date = when->date;
        row.exec_time =
            fmt::format("{:02}:{:02}:{:02}", when->time.hour, when->time.minute, when->time.second);

        const std::string segment_text = to_lower_ascii(field_text(f, c_segment));
        // Kept beyond the assignment of row.segment, because the choice of exchange below also
        // needs its commodity flag.
        auto segment = report_segment(segment_text);
        if (!segment) return fail(fmt::format("line {}: unknown segment '{}'", line, segment_text));
        row.segment = segment->segment;

        const std::string side_text = to_lower_ascii(field_text(f, c_side));
        auto side = side_of(side_text);
        if (!side) return fail(fmt::format("line {}: unknown side '{}'", line, side_text));
        row.side = *side;

        // Numbers in this layout may carry grouping commas: "1,500" is read as 1500.
        auto qty = read_quantity(parse_decimal_without_commas(field_text(f, c_qty)), 1, line);
        if (!qty) return fail(std::move(qty).error());
        row.qty = *qty;

        auto price = read_price(parse_decimal_without_commas(field_text(f, c_price)), line);
        if (!price) return fail(std::move(price).error());
        row.price = *price;

        // The ="..." wrapping must be gone before the next steps: with it, neither the exponent
        // check nor the 19-digit test for BSE would recognise the number, and it would end up in
        // the trade id.
        row.order_id = clean_report_order_id(field_text(f, c_order_id));
        if (auto ok = check_id_digits("order id", row.order_id, line); !ok) return fail(ok.error());
        // No exchange column is read from this layout, so the exchange is inferred from the
        // segment, the cleaned order id and the symbol.
        row.exchange = report_exchange(*segment, row.order_id, row.symbol);
        row.trade_id = numbered_trade_id(counts, row.order_id, row.trade_date, row.qty, row.price);
        report.rows.push_back(std::move(row));
        return {};
    };
    if (auto done = read_checked_records(*records, header.size(), last_shape, read_record); !done)
        return fail(std::move(done).error());
    // Searched in the original lines, because the preamble was blanked out in the table given to
    // the CSV reader.
    report.client_code = report_client_code(lines);
    return report;
}

}  // namespace qm
