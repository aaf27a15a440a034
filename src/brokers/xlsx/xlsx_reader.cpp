// Sections:
//   1. Limits of one workbook
//   2. Rows and cells of one sheet
//   3. read_xlsx_workbook: shared strings, workbook part, relationships
//   4. Sheet lookup and dates in cells
#include "brokers/xlsx/xlsx_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "brokers/xlsx/xlsx_archive.h"
#include "brokers/xlsx/xml_search.h"
#include "text/text.h"

namespace qm {

namespace {

// ---------------------------------------------------------------------------
// 1. Limits of one workbook
// ---------------------------------------------------------------------------

// Counts what the sheets make the reader allocate (a row padded out to a far
// column, a sheet that jumps to a far row) before it is allocated.
class CellBudget {
  public:
    explicit CellBudget(const XlsxLimits& limits) : limits_(limits) {}

    Status take(size_t count) {
        if (count > limits_.cells - used_) {
            return fail(fmt::format("not an Excel file: the workbook holds more than {} cells",
                                    limits_.cells));
        }
        used_ += count;
        return {};
    }

    // A shared string is copied into every cell that refers to it, so the
    // text of the cells can outgrow the parts it came from.
    Status take_text(size_t bytes) {
        if (bytes > limits_.cell_text_bytes - text_bytes_) {
            return fail(fmt::format("not an Excel file: the cells hold more than {} bytes of text",
                                    limits_.cell_text_bytes));
        }
        text_bytes_ += bytes;
        return {};
    }

  private:
    const XlsxLimits& limits_;
    size_t used_ = 0;
    size_t text_bytes_ = 0;
};

// ---------------------------------------------------------------------------
// 2. Rows and cells of one sheet
// ---------------------------------------------------------------------------

// The column number of a cell reference such as B7 or ab12 (A = 1), when the
// reference is well formed: letters, then a number other than 0 (which is
// never used: the cell belongs to its row element). Numbers beyond the last
// column are returned as XLSX_MAX_COLUMNS + 1.
std::optional<uint64_t> column_of_reference(std::string_view ref) {
    size_t letters = 0;
    while (letters < ref.size() && ((ref[letters] >= 'A' && ref[letters] <= 'Z') ||
                                    (ref[letters] >= 'a' && ref[letters] <= 'z'))) {
        ++letters;
    }
    if (letters == 0) return std::nullopt;
    const auto number = parse_xml_unsigned(ref.substr(letters));
    if (!number || *number == 0) return std::nullopt;
    uint64_t column = 0;
    for (size_t i = 0; i < letters; ++i) {
        const char c = ref[i];
        const uint64_t digit = static_cast<uint64_t>((c >= 'a' ? c - 'a' : c - 'A') + 1);
        column = column * 26 + digit;
        if (column > XLSX_MAX_COLUMNS) return XLSX_MAX_COLUMNS + 1;
    }
    return column;
}

std::string cell_text(const XmlElement& cell, const std::vector<std::string>& shared_strings) {
    const std::optional<std::string_view> type = find_xml_attribute(cell.attributes, "t");
    if (type == "inlineStr") return join_xlsx_text_runs(cell.inner);
    std::string value;
    if (auto v = find_first_xml_element(cell.inner, "v")) value = decode_xml_entities(v->inner);
    if (type == "b") return value == "1" ? "TRUE" : "FALSE";
    if (type == "s") {
        const auto index = parse_xml_unsigned(value);
        if (index && *index < shared_strings.size()) return shared_strings[*index];
        return {};
    }
    return value;
}

Status read_sheet_rows(std::string_view xml, const std::vector<std::string>& shared_strings,
                       CellBudget& budget, XlsxSheet& sheet) {
    auto& rows = sheet.rows;
    XmlElementScanner row_scanner(xml, "row");
    while (auto row_element = row_scanner.next()) {
        uint64_t number = rows.size() + 1;
        if (auto r = find_xml_attribute(row_element->attributes, "r")) {
            if (auto given = parse_xml_unsigned(*r)) {
                if (*given == 0) {
                    return fail(fmt::format("not an Excel file: sheet {} has a row numbered 0",
                                            sheet.name));
                }
                number = *given;
            }
        }
        if (number > XLSX_MAX_ROWS) {
            return fail(fmt::format("not an Excel file: sheet {} has a row beyond row {}",
                                    sheet.name, XLSX_MAX_ROWS));
        }
        if (number > rows.size()) {
            if (auto ok = budget.take(number - rows.size()); !ok) return ok;
            rows.resize(number);
        }
        std::vector<std::string>& row = rows[number - 1];

        XmlElementScanner cell_scanner(row_element->inner, "c");
        while (auto cell = cell_scanner.next()) {
            uint64_t column = row.size() + 1;
            if (auto ref = find_xml_attribute(cell->attributes, "r")) {
                if (auto given = column_of_reference(*ref)) column = *given;
            }
            if (column > XLSX_MAX_COLUMNS) {
                return fail(
                    fmt::format("not an Excel file: sheet {} row {} has a cell beyond column XFD",
                                sheet.name, number));
            }
            std::string text = cell_text(*cell, shared_strings);
            if (auto ok = budget.take_text(text.size()); !ok) return ok;
            if (column > row.size()) {
                if (auto ok = budget.take(column - row.size()); !ok) return ok;
                row.resize(column);
            }
            row[column - 1] = std::move(text);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// 3. read_xlsx_workbook
// ---------------------------------------------------------------------------

// The Target of the first Relationship of each Id (none when that first one
// has no Target), so that each sheet finds its part without a search.
using RelationshipTargets = std::unordered_map<std::string_view, std::optional<std::string_view>>;

RelationshipTargets read_relationship_targets(std::string_view rels) {
    RelationshipTargets targets;
    XmlElementScanner scanner(rels, "Relationship");
    while (auto element = scanner.next()) {
        const auto id = find_xml_attribute(element->attributes, "Id");
        if (!id) continue;
        targets.try_emplace(*id, find_xml_attribute(element->attributes, "Target"));
    }
    return targets;
}

std::string sheet_entry_path(const XmlElement& sheet, const RelationshipTargets& targets,
                             size_t n) {
    if (auto rid = find_xml_attribute(sheet.attributes, "r:id")) {
        const auto found = targets.find(*rid);
        if (found != targets.end() && found->second) {
            const std::string_view target = *found->second;
            if (target.starts_with('/')) return std::string(target.substr(1));
            return "xl/" + std::string(target);
        }
    }
    return fmt::format("xl/worksheets/sheet{}.xml", n);
}

}  // namespace

Result<std::vector<XlsxSheet>> read_xlsx_workbook(std::string_view bytes,
                                                  const XlsxLimits& limits) {
    auto archive = XlsxArchive::open(bytes, limits);
    if (!archive) return fail(archive.error());

    std::vector<std::string> shared_strings;
    auto shared_text = read_xlsx_entry(*archive, "xl/sharedStrings.xml");
    if (!shared_text) return fail(shared_text.error());
    CellBudget budget(limits);
    if (*shared_text) {
        XmlElementScanner scanner(**shared_text, "si");
        while (auto item = scanner.next()) {
            if (auto ok = budget.take(1); !ok) return fail(ok.error());
            shared_strings.push_back(join_xlsx_text_runs(item->inner));
        }
    }

    auto workbook = read_xlsx_entry(*archive, "xl/workbook.xml");
    if (!workbook) return fail(workbook.error());
    if (!*workbook) return fail("not an Excel file: no workbook");

    auto rels = read_xlsx_entry(*archive, "xl/_rels/workbook.xml.rels");
    if (!rels) return fail(rels.error());
    const std::string rels_text = rels->value_or(std::string());
    const RelationshipTargets targets = read_relationship_targets(rels_text);

    std::vector<XlsxSheet> sheets;
    XmlElementScanner scanner(**workbook, "sheet");
    size_t n = 0;
    while (auto element = scanner.next()) {
        ++n;
        if (auto ok = budget.take(1); !ok) return fail(ok.error());
        XlsxSheet sheet;
        if (auto name = find_xml_attribute(element->attributes, "name")) {
            sheet.name = decode_xml_entities(*name);
        }
        const std::string path = sheet_entry_path(*element, targets, n);
        auto sheet_text = read_xlsx_entry(*archive, path);
        if (!sheet_text) return fail(sheet_text.error());
        if (!*sheet_text) return fail(fmt::format("sheet {} is missing", sheet.name));
        if (auto ok = read_sheet_rows(**sheet_text, shared_strings, budget, sheet); !ok) {
            return fail(ok.error());
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// ---------------------------------------------------------------------------
// 4. Sheet lookup and dates in cells
// ---------------------------------------------------------------------------

const XlsxSheet* find_xlsx_sheet(const std::vector<XlsxSheet>& sheets, std::string_view name) {
    for (const XlsxSheet& sheet : sheets) {
        if (iequals_ascii(sheet.name, name)) return &sheet;
    }
    return nullptr;
}

namespace {

// The text as a floating-point number, as a spreadsheet stores one: an
// optional sign, digits with an optional point, an optional exponent (and
// the infinities and NaN, which no date comes from).
std::optional<double> parse_cell_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: still a number, never a date.
        return 0.0;
    }
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 30 December 1899 is day 0 of the serials; 61 is 1 March 1900 (the serials
// count a 29 February 1900 that never was, so nothing below 61 is read).
constexpr double FIRST_DATE_SERIAL = 61;
// 31 December 9999, the last day a spreadsheet dates.
constexpr double LAST_DATE_SERIAL = 2'958'465;

}  // namespace

std::optional<Date> parse_xlsx_date_cell(std::string_view text) {
    text = trim(text);
    if (auto number = parse_cell_number(text)) {
        const double serial = *number;
        if (!(serial >= FIRST_DATE_SERIAL) || serial >= LAST_DATE_SERIAL + 1) return std::nullopt;
        const auto days = static_cast<int>(std::floor(serial));
        const std::chrono::sys_days epoch =
            std::chrono::year{1899} / std::chrono::December / std::chrono::day{30};
        return Date(epoch + std::chrono::days{days});
    }
    if (text.size() < 10) return std::nullopt;
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) {
        return std::nullopt;
    }
    auto date = parse_date(text.substr(0, 10), "%Y-%m-%d");
    if (!date) return std::nullopt;
    return *date;
}

}  // namespace qm
