/*
 * Reads what both report kinds share: it picks a sheet by name, finds labelled rows and tables by
 * their first cell, and turns cell texts into numbers and paise. A table is located first and its
 * header lower-cased; angel_one_columns then maps column names to positions, which callers pass to
 * angel_one_cell for each row. That function answers a position past the row's end with an empty
 * text, so short rows need no check of their own. Nothing is kept between calls.
 */
#include "brokers/angelone/angel_one_report.h"

#include <fmt/format.h>

#include "text/text.h"

namespace qm {

namespace {

// The first cell of the row, trimmed, equals label ignoring ASCII case.
bool row_has_label(const std::vector<std::string>& row, std::string_view label) {
    return !row.empty() && iequals_ascii(trim(row[0]), label);
}

// A decimal, "e" or "E", and a whole exponent with an optional "-".
bool is_scientific_form(std::string_view text) {
    const size_t e = text.find_first_of("eE");
    if (e == std::string_view::npos) return false;
    if (!Decimal::parse(text.substr(0, e))) return false;
    std::string_view exponent = text.substr(e + 1);
    // Only "-" is taken off, so "1E+5" fails the digit test below and is not taken as scientific
    // form.
    if (exponent.starts_with('-')) exponent.remove_prefix(1);
    // "1E" and "1E-" end here, having no exponent digits.
    if (exponent.empty()) return false;
    for (char c : exponent) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

Result<XlsxSheet> open_angel_one_sheet(std::string_view bytes, std::string_view sheet_name) {
    auto sheets = read_xlsx_workbook(bytes);
    if (!sheets) return fail(sheets.error());
    for (XlsxSheet& sheet : *sheets) {
        // The sheet is moved out of the local workbook, so its rows are not copied; the list is
        // not read again after this.
        if (iequals_ascii(sheet.name, sheet_name)) return std::move(sheet);
    }
    return fail(fmt::format("not an Angel One report (no '{}' sheet)", sheet_name));
}

Result<AngelOneReportHeader> read_angel_one_report_header(std::string_view bytes) {
    auto sheets = read_xlsx_workbook(bytes);
    if (!sheets) return fail(sheets.error());
    const XlsxSheet* sheet = find_xlsx_sheet(*sheets, ANGEL_ONE_TRADEBOOK_SHEET);
    // The ledger sheet is looked for only without a trade book, so a workbook holding both gives
    // the trade book's header.
    if (sheet == nullptr) sheet = find_xlsx_sheet(*sheets, ANGEL_ONE_LEDGER_SHEET);
    if (sheet == nullptr) return fail("not an Angel One trade book or ledger");
    return parse_angel_one_report_header(sheet->rows);
}

Result<AngelOneReportHeader> parse_angel_one_report_header(const XlsxRows& rows) {
    AngelOneReportHeader header;
    const auto client = angel_one_label_value(rows, "ClientCode");
    if (!client) return fail("Angel One report: no client code");
    header.client_code = to_upper_ascii(*client);

    std::string start;
    std::string end;
    const auto start_label = angel_one_label_value(rows, "StartDate");
    const auto end_label = angel_one_label_value(rows, "EndDate");
    // The cell beside StartDate may be another column's label instead of a value, so it must read
    // as a date before this layout is accepted. An end value that is not a date does not lead to
    // the other layout; it fails below as a bad date.
    if (start_label && end_label && parse_xlsx_date_cell(*start_label)) {
        start = *start_label;
        end = *end_label;
    } else {
        size_t i = 0;
        while (i < rows.size() && !row_has_label(rows[i], "StartDate")) ++i;
        // Covers two cases: no StartDate row, where i equals the row count, and a StartDate row
        // that is the last, with no row below it to hold the dates.
        if (i + 1 >= rows.size()) return fail("Angel One report: no date range");
        start = angel_one_cell(rows[i + 1], 0);
        end = angel_one_cell(rows[i + 1], 1);
    }
    const auto from = parse_xlsx_date_cell(start);
    if (!from) return fail(fmt::format("Angel One report: bad date '{}'", start));
    const auto to = parse_xlsx_date_cell(end);
    if (!to) return fail(fmt::format("Angel One report: bad date '{}'", end));
    header.from = *from;
    header.to = *to;
    return header;
}

std::optional<std::string> angel_one_label_value(const XlsxRows& rows, std::string_view label) {
    for (const auto& row : rows) {
        if (!row_has_label(row, label)) continue;
        std::string value = angel_one_cell(row, 1);
        if (value.empty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

Result<AngelOneTable> find_angel_one_table(const XlsxRows& rows, std::string_view label) {
    size_t i = 0;
    while (i < rows.size() && !row_has_label(rows[i], label)) ++i;
    if (i == rows.size()) return fail(fmt::format("Angel One report: no '{}' table", label));
    AngelOneTable table;
    // Lower-cased here because angel_one_column compares exactly, with names given in lower case.
    for (const std::string& cell : rows[i]) table.header.push_back(to_lower_ascii(trim(cell)));
    // A header at rows[4] is stored as sheet row 5. The same number is also the 0-based index of
    // the first row below the header, which the trade book's loop relies on.
    table.header_number = static_cast<uint64_t>(i + 1);
    for (size_t r = i + 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        if (row.empty() || trim(row[0]).empty()) break;
        // The row is copied, so the table stays usable after the sheet's rows are gone.
        table.rows.push_back({static_cast<uint64_t>(r + 1), row});
    }
    return table;
}

Result<size_t> angel_one_column(const AngelOneTable& table, std::string_view name) {
    for (size_t i = 0; i < table.header.size(); ++i) {
        if (table.header[i] == name) return i;
    }
    return fail(fmt::format("Angel One report: no '{}' column", name));
}

Result<std::vector<size_t>> angel_one_columns(const AngelOneTable& table,
                                              std::span<const std::string_view> names) {
    std::vector<size_t> positions;
    positions.reserve(names.size());
    for (std::string_view name : names) {
        auto position = angel_one_column(table, name);
        if (!position) return fail(position.error());
        positions.push_back(*position);
    }
    return positions;
}

std::string angel_one_cell(const std::vector<std::string>& cells, size_t position) {
    if (position >= cells.size()) return {};
    return std::string(trim(cells[position]));
}

std::optional<Decimal> parse_angel_one_number(std::string_view text) {
    text = trim(text);
    if (auto plain = Decimal::parse(text)) return plain;
    // Plain decimals have returned already. A text such as "1.5E2" is scaled here, while "1,500"
    // lacks the form and goes on to parse_amount, as does a text that parse_scientific refuses.
    if (is_scientific_form(text)) {
        if (auto scaled = Decimal::parse_scientific(text)) return scaled;
    }
    return parse_amount(text);
}

Paise angel_one_cell_paise(std::string_view text) {
    const auto number = parse_angel_one_number(text);
    // An unreadable cell and a true zero give the same result; a caller that must tell them apart
    // has to use parse_angel_one_number.
    return number ? to_paise(*number) : 0;
}

std::string strip_trailing_brackets(std::string_view text) {
    text = trim(text);
    // Each pass cuts one bracket group, so "ABC (X) (Y)" becomes "ABC (X)" and then "ABC". The
    // text gets shorter every time, which ends the loop.
    while (text.ends_with(')')) {
        const size_t open = text.rfind('(');
        if (open == std::string_view::npos) break;
        text = trim_end(text.substr(0, open));
    }
    return std::string(text);
}

}  // namespace qm
