/*
 * Builds report tables step by step: a table starts with captions and numeric flags, and the push
 * functions append rows through one shared helper that sets link and style. Cell counts are not
 * checked against the captions, so the caller must supply matching rows. The figure functions only
 * return a card, which the caller adds to the table itself.
 */
#include "reports/report_table.h"

#include <utility>

namespace qm {

namespace {

void push_row(ReportTable& table, std::vector<std::string> cells, RowLink link, RowStyle style) {
    table.rows.push_back(ReportRow{link, std::move(cells), style});
}

}  // namespace

ReportTable new_report_table(std::vector<std::string_view> captions, std::vector<bool> numeric) {
    ReportTable table;
    table.columns = std::move(captions);
    table.numeric = std::move(numeric);
    return table;
}

void push_report_row(ReportTable& table, std::vector<std::string> cells) {
    push_row(table, std::move(cells), RowLink::none(), RowStyle::Normal);
}

void push_account_report_row(ReportTable& table, std::vector<std::string> cells,
                             int64_t account_id) {
    push_row(table, std::move(cells), RowLink::account(account_id), RowStyle::Normal);
}

void push_heading_report_row(ReportTable& table, std::vector<std::string> cells) {
    push_row(table, std::move(cells), RowLink::none(), RowStyle::Heading);
}

void push_total_report_row(ReportTable& table, std::vector<std::string> cells) {
    push_row(table, std::move(cells), RowLink::none(), RowStyle::Total);
}

void push_blank_report_row(ReportTable& table) {
    // The width comes from the captions, so these must be set before a spacer is added.
    push_row(table, std::vector<std::string>(table.columns.size()), RowLink::none(),
             RowStyle::Normal);
}

ReportFigure make_report_text_figure(std::string_view label, std::string value) {
    return ReportFigure{std::string(label), std::move(value), std::nullopt};
}

ReportFigure make_report_amount_figure(std::string_view label, Paise amount) {
    return make_report_amount_figure_owned(std::string(label), amount);
}

ReportFigure make_report_amount_figure_owned(std::string label, Paise amount) {
    // No signed amount is set, so the card keeps the text colour even for a negative figure.
    return ReportFigure{std::move(label), std::string(RUPEE_PREFIX) + format_inr(amount),
                        std::nullopt};
}

}  // namespace qm
