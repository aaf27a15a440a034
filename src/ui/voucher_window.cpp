/*
 * Builds the texts and table of one voucher, draws them, and asks before a deletion. Nothing is
 * deleted here: draw_voucher_window raises a flag, draw_voucher_delete_question returns the answer
 * of the current frame, and the caller acts on both. The question is a modal popup that lives in
 * ImGui's own state between frames, so a caller that stops asking must call
 * dismiss_voucher_delete_question. The merged-view chooser at the end works the same way, handing
 * back only the path that was clicked.
 */
#include "ui/voucher_window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "dates/date.h"
#include "money/money.h"
#include "money/pan.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/report_data_table.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

// ---- 1. What it shows ---------------------------------------------------------

std::string voucher_date_text(std::string_view stored) {
    if (auto date = parse_iso_date(stored)) return format_date(*date, "%d %b %Y");
    return std::string(stored);
}

// The sign of each amount picks its column and the total row sums each column apart. Lines of
// 15000 and -15000 paise give one debit cell, one credit cell and two equal totals.
ReportTable voucher_lines_table(const std::vector<VoucherLineView>& lines) {
    ReportTable table = new_report_table({"Account", "Debit", "Credit", "Segment", "Memo"},
                                         {false, true, true, false, false});
    Paise debits = 0;
    Paise credits = 0;
    for (const VoucherLineView& line : lines) {
        std::string debit;
        std::string credit;
        // A line of zero meets neither test, so its row appears with both cells blank and adds to
        // neither total.
        if (line.amount >= 1) {
            debit = format_inr(line.amount);
            debits += line.amount;
        } else if (line.amount < 0) {
            credit = format_inr(-line.amount);
            // Subtracting a negative amount adds its size, which keeps the credit total positive.
            credits -= line.amount;
        }
        push_report_row(
            table, {line.account, std::move(debit), std::move(credit), line.segment, line.memo});
    }
    push_total_report_row(table, {"Total", format_inr(debits), format_inr(credits), "", ""});
    return table;
}

std::string voucher_delete_question(const VoucherHead& head, int64_t id,
                                    const std::vector<VoucherLineView>& lines) {
    Paise debits = 0;
    for (const VoucherLineView& line : lines) {
        // Counts debits by the same test as voucher_lines_table, so the sum in the question
        // matches the Debit total on screen.
        if (line.amount >= 1) debits += line.amount;
    }
    return fmt::format("Delete {} #{} of {} for {}{}?", head.vtype, id,
                       voucher_date_text(head.date), RUPEE_PREFIX, format_inr(debits));
}

// ---- 2. Drawing ---------------------------------------------------------------

void draw_voucher_head(const VoucherHead& head) {
    const ThemePalette& palette = palette_for();
    draw_card_frame(head.vtype.c_str(), palette.accent, palette.accent_soft);
    ImGui::SameLine();
    const std::string source = fmt::format("source: {}", head.source);
    draw_card_frame(source.c_str(), palette.muted, palette.subtle);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    label_text(voucher_date_text(head.date));
    ImGui::PopStyleColor();
}

void draw_voucher_lines_table(const ReportTable& table) {
    const float height = voucher_table_height(table.rows.size()) * pixels_per_point();
    if (ImGui::BeginChild("vtable", ImVec2(0, height), false)) {
        // The voucher window shows no links of its own.
        (void)draw_report_table(table);
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false; hence its place
    // outside the if.
    ImGui::EndChild();
    log_item("vtable");
}

void draw_voucher_window(const std::optional<VoucherHead>& head,
                         const std::vector<VoucherLineView>& lines, const App& app,
                         bool& delete_requested) {
    if (!head) {
        label_text("Voucher not found");
        return;
    }
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    draw_voucher_head(*head);
    ImGui::Dummy(ImVec2(0, 4 * ppp));
    {
        ScopedFont font(FontFamily::Semibold, 15);
        // An empty narration is drawn as a blank, so the line keeps its height and the table below
        // does not shift up.
        label_text(head->narration.empty() ? std::string_view(" ")
                                           : std::string_view(head->narration));
    }
    ImGui::Dummy(ImVec2(0, 8 * ppp));
    draw_voucher_lines_table(voucher_lines_table(lines));
    ImGui::Dummy(ImVec2(0, 8 * ppp));
    // A merged view is an open book with at least one merged source. It only reads, so even a
    // hand-entered voucher gets a note there instead of the button.
    const bool merged = app.book && !app.book->merged_sources.empty();
    if (head->source == "MANUAL" && !merged) {
        if (press_button_rich({"Delete this voucher", FontFamily::Proportional, 14, palette.bad})
                .clicked)
            delete_requested = true;
        return;
    }
    // Reached for vouchers that cannot be deleted here: those not entered by hand, and
    // hand-entered ones seen in a merged view. The text says which case it is.
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        label_text(head->source == "MANUAL"
                       ? "Entered by hand."
                       : "Generated from imported broker data; rebuilt automatically.");
    }
    ImGui::PopStyleColor();
}

namespace {
// Shared by the function that opens the popup and the one that dismisses it. ImGui derives the
// popup's identity from this name and the current ID stack, so both must be called at the same ID
// level.
constexpr const char* DELETE_QUESTION = "##voucher_delete";
}  // namespace

// Meant to be called in each frame while the question stands. It returns None until a button or
// Escape settles it, and the popup is closed in that same frame.
DeleteAnswer draw_voucher_delete_question(std::string_view question) {
    constexpr const char* NAME = DELETE_QUESTION;
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    DeleteAnswer answer = DeleteAnswer::None;
    // Opens the popup on the first call only; later frames find it open already.
    if (!ImGui::IsPopupOpen(NAME)) ImGui::OpenPopup(NAME);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * ppp, 18 * ppp));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10 * ppp);
    ImGui::PushStyleColor(ImGuiCol_Border, palette.border);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    const bool shown = ImGui::BeginPopupModal(NAME, nullptr, flags);
    // Window padding, rounding and border colour are read when the popup begins, so they are taken
    // back at once. This also has to happen before the early return, or the style stacks would
    // stay unbalanced.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    // EndPopup may be called only when BeginPopupModal returned true.
    if (!shown) return answer;
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text(question);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        label_text("Entered by hand, it is not rebuilt: once deleted it is gone.");
    }
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 10 * ppp));
    // The buttons at the right end, the safe answer first.
    const ImGuiStyle& style = ImGui::GetStyle();
    auto button_width = [&](const char* text) {
        return ImGui::CalcTextSize(text).x + 2 * style.FramePadding.x;
    };
    const float buttons = button_width("Keep") + style.ItemSpacing.x + button_width("Delete");
    const float room = ImGui::GetContentRegionAvail().x;
    // Moves the cursor so that the pair ends at the right edge: with 300 pixels of room and 120 of
    // buttons it skips 180. In a narrower window the buttons start at the left.
    if (room > buttons) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - buttons);
    if (press_button("Keep").clicked) answer = DeleteAnswer::Keep;
    ImGui::SameLine();
    if (press_button_rich({"Delete", FontFamily::Proportional, 14, palette.bad}).clicked)
        answer = DeleteAnswer::Delete;
    // A click in the same frame outranks Escape. The false turns off key repeat, so a held key
    // counts once.
    if (answer == DeleteAnswer::None &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
        answer = DeleteAnswer::Keep;
    if (answer != DeleteAnswer::None) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return answer;
}

void dismiss_voucher_delete_question() {
    if (!ImGui::IsPopupOpen(DELETE_QUESTION)) return;
    // CloseCurrentPopup acts on the popup being drawn, so the modal has to be begun once more just
    // to close it.
    if (ImGui::BeginPopupModal(DELETE_QUESTION, nullptr, ImGuiWindowFlags_NoTitleBar)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void draw_merged_view_pan_chooser(const std::vector<BookListEntry>& members,
                                  std::optional<std::filesystem::path>& chosen) {
    label_text("The merged view only reads. Which PAN's account is this for?");
    ImGui::Dummy(ImVec2(0, 8 * pixels_per_point()));
    for (size_t i = 0; i < members.size(); ++i) {
        const BookListEntry& member = members[i];
        // Masked labels of two members can be identical; the index keeps their ImGui IDs apart so
        // that a click reaches the right one.
        ImGui::PushID(static_cast<int>(i));
        // The PAN is masked inside the book's name as well, since a name may contain it.
        const std::string label = fmt::format(
            "{}  ·  PAN {}", mask_pan_in_text(member.name, member.pan), mask_pan(member.pan));
        if (nav_item(false, label.c_str()).clicked) chosen = member.path;
        ImGui::PopID();
    }
}

}  // namespace qm
