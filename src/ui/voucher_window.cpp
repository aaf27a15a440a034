#include "ui/voucher_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "dates/date.h"
#include "money/money.h"
#include "money/pan.h"

namespace qm {

// ---- 1. What it shows ---------------------------------------------------------

std::string voucher_date_text(std::string_view stored) {
    if (auto date = parse_iso_date(stored)) return format_date(*date, "%d %b %Y");
    return std::string(stored);
}

ReportTable voucher_lines_table(const std::vector<VoucherLineView>& lines) {
    ReportTable table = new_report_table({"Account", "Debit", "Credit", "Segment", "Memo"},
                                         {false, true, true, false, false});
    Paise debits = 0;
    Paise credits = 0;
    for (const VoucherLineView& line : lines) {
        std::string debit;
        std::string credit;
        if (line.amount >= 1) {
            debit = format_inr(line.amount);
            debits += line.amount;
        } else if (line.amount < 0) {
            credit = format_inr(-line.amount);
            credits -= line.amount;
        }
        push_report_row(
            table, {line.account, std::move(debit), std::move(credit), line.segment, line.memo});
    }
    push_total_report_row(table, {"Total", format_inr(debits), format_inr(credits), "", ""});
    return table;
}

float voucher_lines_area_height(size_t rows) {
    return std::min(33.0f * static_cast<float>(rows) + 40.0f, 420.0f);
}

}  // namespace qm
