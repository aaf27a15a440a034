/*
 * Turns a report table into CSV text in memory, then hands the whole text to the atomic file
 * writer. Body cells are first cleaned and then quoted, while captions are only quoted.
 */
#include "reports/report_csv.h"

#include "platform/atomic_write.h"

namespace qm {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool runs_as_formula(std::string_view cell) {
    if (cell.empty()) return false;
    switch (cell.front()) {
        case '=':
        case '+':
        case '@':
        case '\t':
            return true;
        case '-':
            // A minus sign before a digit is left as a negative number: "-5" passes, while "-A1"
            // and a lone "-" count as formulas.
            return cell.size() < 2 || cell[1] < '0' || cell[1] > '9';
        default:
            return false;
    }
}

// Body cells arrive without commas, so a comma forces quotes only in a caption; in a cell a quote
// or line break does.
void append_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string csv_file_name_for_title(std::string_view title) {
    std::string name(title);
    for (char& c : name) {
        if (c == '/' || c == '&') c = '-';
    }
    return name + ".csv";
}

std::string csv_report_cell(std::string_view cell, bool numeric) {
    std::string without_commas;
    without_commas.reserve(cell.size());
    for (char c : cell) {
        if (c != ',') without_commas += c;
    }
    // Trimming follows the removal of commas, so blanks next to an outer comma go too, and the
    // formula test sees the first character that is kept: " =A1" becomes "'=A1" in a text column.
    std::string_view kept = trimmed(without_commas);
    std::string written;
    if (!numeric && runs_as_formula(kept)) written += '\'';
    written += kept;
    return written;
}

std::string report_csv_text(const ReportTable& table) {
    std::string out;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) out += ',';
        append_field(out, table.columns[i]);
    }
    out += '\n';
    for (const ReportRow& row : table.rows) {
        for (size_t j = 0; j < row.cells.size(); ++j) {
            if (j > 0) out += ',';
            // Cells beyond the last flag count as text and so get the formula test.
            const bool numeric = j < table.numeric.size() && table.numeric[j];
            append_field(out, csv_report_cell(row.cells[j], numeric));
        }
        out += '\n';
    }
    return out;
}

Status write_report_csv(const ReportTable& table, const std::filesystem::path& path) {
    return write_file_atomically(path, report_csv_text(table));
}

}  // namespace qm
