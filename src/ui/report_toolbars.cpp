/*
 * Draws the controls around a report table: the search box, the account chooser, the export
 * button, the figure cards and the holdings note with its check box. The state belongs to the
 * caller and comes in by reference. A control that changes what a report should contain resets the
 * caller's ReportCache, and does so only on a real change. Sizes are given in points and
 * multiplied by pixels_per_point where they reach the toolkit.
 */
#include "ui/report_toolbars.h"

#include <imgui.h>

#include <algorithm>

#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/report_data_table.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

// Lets the input box edit a std::string in place. Resizing may move the string's storage, so Buf
// must be pointed at the new data or the toolkit would go on writing to the old one. BufTextLen
// leaves out the terminator, for which std::string keeps its own room.
int grow_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// Lowers the text to the baseline of a framed control, so that the label lines up with the box
// placed beside it by SameLine.
void centred_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    label_text(text);
}

// In pixels; the font is pushed for the measurement only and released on return.
float text_width(const std::string& text, FontFamily family, float size) {
    ScopedFont font(family, size);
    return ImGui::CalcTextSize(text.c_str()).x;
}

}  // namespace

bool text_box(const char* id, const char* hint, std::string& text, float width_points) {
    ImGui::SetNextItemWidth(width_points * pixels_per_point());
    // The box may fill the string's whole capacity, plus one for the terminator; when the length
    // changes grow_text brings the string's size into line.
    const bool changed =
        ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                 ImGuiInputTextFlags_CallbackResize, grow_text, &text);
    log_item(id);
    return changed;
}

void draw_export_csv_button(bool& export_requested) {
    export_requested = press_button("Export CSV").clicked;
}

void draw_day_book_search(std::string& search, std::optional<ReportCache>& cache) {
    centred_label("Search");
    ImGui::SameLine();
    if (text_box("##day_book_search", "narration or type", search, 280)) cache.reset();
}

// An id that is not in the list gives no name, just like no choice, and the chooser then shows its
// prompt.
std::optional<std::string> chosen_account_name(const std::vector<ChartAccountRow>& accounts,
                                               std::optional<int64_t> chosen) {
    if (!chosen) return std::nullopt;
    for (const ChartAccountRow& account : accounts) {
        if (account.account_id == *chosen) return account.account_name;
    }
    return std::nullopt;
}

// A caption is drawn whenever the group name differs from the row before, so the accounts must
// come sorted by group: one whose rows are split into two runs gets two captions.
void draw_account_picker_items(const std::vector<ChartAccountRow>& accounts,
                               std::optional<int64_t>& chosen) {
    const std::string* group = nullptr;
    std::string label;
    for (const ChartAccountRow& account : accounts) {
        if (group == nullptr || *group != account.group_name) {
            draw_section_caption(account.group_name.c_str());
            group = &account.group_name;
        }
        label = "   " + account.account_name;
        // Two accounts may share a name, and so a label; the account id keeps their items apart.
        ImGui::PushID(static_cast<int>(account.account_id));
        if (ImGui::Selectable(label.c_str(), chosen == account.account_id)) {
            chosen = account.account_id;
        }
        log_item(label);
        ImGui::PopID();
    }
}

void draw_ledger_account_chooser(const std::optional<std::string>& chosen_name,
                                 const std::vector<ChartAccountRow>& accounts,
                                 std::optional<int64_t>& ledger_account,
                                 std::optional<ReportCache>& cache) {
    const float ppp = pixels_per_point();
    centred_label("Account");
    ImGui::SameLine();
    // The choice is compared before and after rather than on a click, so picking the account
    // already chosen leaves the cache alone.
    const std::optional<int64_t> before = ledger_account;
    const std::string preview = chosen_name.value_or("Choose an account");
    ImGui::SetNextItemWidth(380 * ppp);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 480 * ppp));
    const bool open = ImGui::BeginCombo("##ledger_acc", preview.c_str());
    log_item(preview);
    // EndCombo may be called only when BeginCombo returned true.
    if (open) {
        draw_account_picker_items(accounts, ledger_account);
        ImGui::EndCombo();
    }
    if (ledger_account != before) cache.reset();
}

// The sign comes from the amount, not from the printed value; a zero or missing amount takes the
// normal text colour.
ImU32 report_figure_colour(const ReportFigure& figure, const ThemePalette& palette) {
    if (figure.signed_amount && *figure.signed_amount > Paise{0}) return palette.good;
    if (figure.signed_amount && *figure.signed_amount < Paise{0}) return palette.bad;
    return palette.text;
}

void draw_report_figure_text(const ReportFigure& figure, const ThemePalette& palette) {
    // Label and value stand one point apart; the horizontal spacing is kept as it was.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, 1 * pixels_per_point()));
    {
        ScopedFont font(FontFamily::Semibold, 10.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        label_text(figure.label);
        ImGui::PopStyleColor();
    }
    {
        ScopedFont font(FontFamily::Semibold, 16.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, report_figure_colour(figure, palette));
        label_text(figure.value);
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
}

namespace {

constexpr float CARD_MARGIN_X = 14, CARD_MARGIN_Y = 8;

// The width of a card before it is drawn.
float figure_card_width(const ReportFigure& figure) {
    // The fonts and sizes must stay those of draw_report_figure_text, or the line break is decided
    // on a wrong width. At one pixel a point, a label of 60 and a value of 90 give 90 + 28 = 118.
    const float text = std::max(text_width(figure.label, FontFamily::Semibold, 10.5f),
                                text_width(figure.value, FontFamily::Semibold, 16.0f));
    return text + 2 * CARD_MARGIN_X * pixels_per_point();
}

}  // namespace

void draw_report_figure_card(const ReportFigure& figure, const ThemePalette& palette) {
    const float ppp = pixels_per_point();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The card's size is known only after its text is laid out, yet its fill belongs underneath.
    // The slot is therefore taken before the text and filled at the end.
    DrawSlot behind(list);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    // The toolkit adds its item spacing after the dummy, so that is taken off first: a margin of 8
    // with a spacing of 4 needs a dummy of 4.
    ImGui::Dummy(ImVec2(0, CARD_MARGIN_Y * ppp - ImGui::GetStyle().ItemSpacing.y));
    ImGui::Indent(CARD_MARGIN_X * ppp);
    ImGui::BeginGroup();
    draw_report_figure_text(figure, palette);
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    ImGui::Unindent(CARD_MARGIN_X * ppp);
    ImGui::EndGroup();
    const ImVec2 end(inner_max.x + CARD_MARGIN_X * ppp, inner_max.y + CARD_MARGIN_Y * ppp);
    // The group ends at the text: the card reaches the margin below it.
    ImGui::SetCursorScreenPos(start);
    // One item of the card's full size takes the place of the groups in the layout, so that the
    // next card's SameLine starts from the card's edge and not the text's.
    ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
    behind.fill([&](ImDrawList* l) {
        l->AddRectFilled(start, end, palette.surface, 8 * ppp);
        l->AddRect(start, end, palette.border, 8 * ppp, 0, 1);
    });
}

void draw_report_figures(const ReportTable& table, const ThemePalette& palette) {
    const float gap = 10 * pixels_per_point();
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (size_t i = 0; i < table.figures.size(); ++i) {
        const ReportFigure& figure = table.figures[i];
        if (i > 0) {
            ImGui::SameLine(0, gap);
            // SameLine has already moved the cursor to where the card would start. At x 500 a card
            // of 118 would end at 618, so with the right edge at 600 it goes to a new line. The
            // first card is never moved, however wide.
            if (ImGui::GetCursorScreenPos().x + figure_card_width(figure) > right) ImGui::NewLine();
        }
        ImGui::PushID(static_cast<int>(i));
        draw_report_figure_card(figure, palette);
        ImGui::PopID();
    }
}

void draw_holdings_details_toggle(bool& details) {
    press_checkbox(details, "Details (lots by broker)");
}

void draw_holdings_note_row(const ReportTable& table, bool& details) {
    const ThemePalette& palette = palette_for();
    const float row_start = ImGui::GetCursorPosX();
    const float room = ImGui::GetContentRegionAvail().x;
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        // A blank stands in for an empty note, so the row keeps its line and the check box its
        // place.
        label_text(table.note.empty() ? std::string_view(" ") : std::string_view(table.note));
        ImGui::PopStyleColor();
    }
    // The check box's width: its square, the gap and its label.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The label measured here must be the one draw_holdings_details_toggle draws, or the box no
    // longer ends at the right edge.
    const float box = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
                      ImGui::CalcTextSize("Details (lots by broker)").x;
    // Puts the box against the right edge; in a region narrower than the box it starts at the
    // row's left instead of before it.
    ImGui::SameLine(std::max(row_start + room - box, ImGui::GetCursorPosX()));
    draw_holdings_details_toggle(details);
}

void draw_page_report_table(const ReportTable& table, RowLink& clicked,
                            const ReportTableLayout& layout) {
    // Overwritten on every draw, so a link from an earlier frame doesn't linger in clicked.
    clicked = draw_report_table(table, layout);
}

}  // namespace qm
