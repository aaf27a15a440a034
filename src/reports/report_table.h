// The value every report page is built into: column captions, rows of
// formatted cells, summary figures and a note. It is plain data; the table
// widget draws it and the CSV export writes its captions and cells.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "money/money.h"

namespace qm {

// What a click on a row's first cell opens.
struct RowLink {
    enum class Kind : uint8_t { None = 0, Account = 1, Voucher = 2 };
    Kind kind = Kind::None;
    int64_t id = 0;  // account id or voucher id; 0 for None

    static RowLink none() { return {}; }
    static RowLink account(int64_t account_id) { return {Kind::Account, account_id}; }
    static RowLink voucher(int64_t voucher_id) { return {Kind::Voucher, voucher_id}; }
    bool operator==(const RowLink&) const = default;
};

// How a row looks; fonts and colours per style belong to the widget.
enum class RowStyle : uint8_t {
    Normal = 0,
    Heading = 1,  // section or group title
    Total = 2,    // subtotal or grand total
    Group = 3,    // foldable group title
    Warning = 4,  // drawn in the warning colour
};

struct ReportRow {
    RowLink link;
    std::vector<std::string> cells;  // one formatted text per column
    RowStyle style = RowStyle::Normal;
    bool operator==(const ReportRow&) const = default;
};

// One summary card above a report. With a signed amount the value is
// coloured by its sign; without one (or at 0) it takes the text colour.
struct ReportFigure {
    std::string label;
    std::string value;
    std::optional<Paise> signed_amount;
    bool operator==(const ReportFigure&) const = default;
};

struct ReportTable {
    std::vector<std::string_view> columns;  // captions; static texts
    std::vector<bool> numeric;              // per column; a missing flag is false
    std::vector<ReportRow> rows;
    std::string note;
    std::vector<ReportFigure> figures;
    // Drawing state: the widget measures the columns on its first draw,
    // remembers which Group rows the user folded and which rows that
    // shows. Content never changes after building; only these do, through
    // a const table.
    mutable std::optional<std::vector<float>> column_widths;
    mutable std::set<size_t> collapsed_rows;
    // The rows shown with the folded groups hidden, listed on the first
    // draw and again after a group was folded or unfolded.
    mutable std::optional<std::vector<size_t>> shown_rows;
    // When a column wraps its text: each row's height in pixels, laid out
    // for the column width it was measured at (first) and measured again
    // when that width changes.
    mutable std::optional<std::pair<float, std::vector<float>>> wrapped_row_heights;
};

// A table with copies of the captions and numeric flags and nothing else.
ReportTable new_report_table(std::vector<std::string_view> captions, std::vector<bool> numeric);

void push_report_row(ReportTable& table, std::vector<std::string> cells);
void push_account_report_row(ReportTable& table, std::vector<std::string> cells,
                             int64_t account_id);
void push_heading_report_row(ReportTable& table, std::vector<std::string> cells);
void push_total_report_row(ReportTable& table, std::vector<std::string> cells);
// A spacer: one empty cell per caption.
void push_blank_report_row(ReportTable& table);

ReportFigure make_report_text_figure(std::string_view label, std::string value);
// "₹ " and format_inr of the amount.
ReportFigure make_report_amount_figure(std::string_view label, Paise amount);
ReportFigure make_report_amount_figure_owned(std::string label, Paise amount);

// "₹ " (U+20B9 and a blank), put before amounts in figures.
inline constexpr std::string_view RUPEE_PREFIX = "\u20B9 ";

}  // namespace qm
