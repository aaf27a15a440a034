// The two small windows over the pages of an open book: the voucher window
// (one voucher with its lines, and the delete button of a voucher entered
// by hand) and the merged-view chooser (which member book a write page is
// meant for). The frame creates the windows, reads the voucher and acts on
// the answers; these are their contents.
//
// Contents:
//   1. what the voucher window shows
//   2. drawing
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "db/book_files.h"
#include "reports/balances.h"
#include "reports/report_table.h"

namespace qm {

// ---- 1. What it shows ---------------------------------------------------------

// The head of the voucher shown in the voucher window, as stored.
struct VoucherHead {
    std::string date;
    std::string vtype;
    std::string narration;
    std::string source;
};

// A stored "%Y-%m-%d" date as "%d %b %Y"; any other text as it is.
std::string voucher_date_text(std::string_view stored);

// The lines as a table (Account, Debit, Credit, Segment, Memo) with a total
// row: amounts of 1 paisa or more are debits, negative ones credits.
ReportTable voucher_lines_table(const std::vector<VoucherLineView>& lines);

// ---- 2. Drawing ---------------------------------------------------------------

// The voucher window's contents; sets delete_requested when the user asks
// to delete the (hand-entered) voucher of an ordinary book.
void draw_voucher_window(const std::optional<VoucherHead>& head,
                         const std::vector<VoucherLineView>& lines, const App& app,
                         bool& delete_requested);
void draw_voucher_head(const VoucherHead& head);
void draw_voucher_lines_table(const ReportTable& table);

// The chooser's contents: one entry per member book; sets chosen to the
// path of the member clicked.
void draw_merged_view_pan_chooser(const std::vector<BookListEntry>& members,
                                  std::optional<std::filesystem::path>& chosen);

}  // namespace qm
