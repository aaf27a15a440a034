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
#include <cstdint>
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

// The question "Delete this voucher" asks, naming the voucher:
// "Delete {type} #{id} of {date} for ₹ {debits}?" (the date as the window
// shows it, the debits' sum with format_inr).
std::string voucher_delete_question(const VoucherHead& head, int64_t id,
                                    const std::vector<VoucherLineView>& lines);

// ---- 2. Drawing ---------------------------------------------------------------

// The voucher window's contents; sets delete_requested when the user asks
// to delete the (hand-entered) voucher of an ordinary book.
void draw_voucher_window(const std::optional<VoucherHead>& head,
                         const std::vector<VoucherLineView>& lines, const App& app,
                         bool& delete_requested);
void draw_voucher_head(const VoucherHead& head);
void draw_voucher_lines_table(const ReportTable& table);

// The answer to the delete question in this frame.
enum class DeleteAnswer : uint8_t { None, Delete, Keep };

// The delete question as a modal window over the middle of the screen: the
// question, that nothing brings the voucher back, then "Keep" and "Delete"
// (in the error colour). Escape answers Keep.
DeleteAnswer draw_voucher_delete_question(std::string_view question);
// Closes the delete question when it is open: for a frame in which it is
// no longer asked (its window closed, its book gone), so that no stale
// modal keeps taking the input.
void dismiss_voucher_delete_question();

// The chooser's contents: one entry per member book; sets chosen to the
// path of the member clicked.
void draw_merged_view_pan_chooser(const std::vector<BookListEntry>& members,
                                  std::optional<std::filesystem::path>& chosen);

}  // namespace qm
