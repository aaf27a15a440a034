/*
 * Draws the merged-accounts card and the merged rows of a list, then carries out what the user
 * clicked. Drawing records button clicks in a MergeCardChoices, and apply_merge_actions acts on
 * them afterwards, so the merges and the editor are not replaced while they are being drawn. Typed
 * names and ticked accounts are the exception: they go straight into the MergeEditor. The merge
 * list is read from its file once and kept in the App; saving or splitting drops it, which makes
 * the next merges_for_frame read the file again.
 */
#include "ui/merge_card.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

#include "anim/anim.h"
#include "money/pan.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

constexpr const char* ROW_HOVER_TEXT =
    "These PANs' books added together on every page, read-only; nothing is merged in the files";

void space(float points) { ImGui::Dummy(ImVec2(0, points * pixels_per_point())); }

// The last item's hover text, drawn as a logged label in a tooltip.
void hover_text(const char* text) {
    // Tests the item drawn last, so the call has to follow its widget directly. Shapes painted
    // straight on the draw list may come between, as they leave no item.
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    label_text(text);
    ImGui::EndTooltip();
}

// A colour faded with the drawing area's opacity (the card's entrance), for
// shapes painted straight on the draw list.
ImU32 faded(ImU32 colour) { return fade_colour(colour, ImGui::GetStyle().Alpha); }

// The width a button of label takes in the font given.
float button_width(const char* label, FontFamily family, float size) {
    ScopedFont font(family, size);
    // The last argument leaves out text after "##", which ImGui does not show. The measure fits
    // only when family and size match those the button is drawn with.
    return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// The distance from a line's top to its baseline in the font in force.
float ascent() {
    const ImFont* font = ImGui::GetFont();
    return font->Ascent * font->Scale;
}

// The baseline of the labels of a row of buttons whose top is row_top.
float button_baseline(float row_top) {
    ScopedFont font(FontFamily::Proportional, 14);
    return row_top + ImGui::GetStyle().FramePadding.y + ascent();
}

// Text on a row of buttons, on the baseline of their labels.
void row_text(float baseline, std::string_view text, FontFamily family, float size,
              std::optional<ImU32> colour = std::nullopt) {
    ScopedFont font(family, size);
    // A text item lies lower by the line's text offset, which buttons
    // earlier on the line have set.
    const float offset = ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
    // Subtracting the offset cancels the drop ImGui will add. With the baseline at 30, an ascent
    // of 12 and an offset of 3, the cursor goes to 15, the text lands at 18 and its baseline at
    // 30.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, baseline - ascent() - offset));
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    label_text(text);
    if (colour) ImGui::PopStyleColor();
}

// Continues the row at x, at its top.
void same_row_at(float x, float row_top) {
    // SameLine comes first because it restores the line's height and text offset; setting the
    // position alone would leave ImGui treating this as a new line.
    ImGui::SameLine();
    ImGui::SetCursorScreenPos(ImVec2(x, row_top));
}

// A frame as wide as the space left: fill, corner radius and inner margin
// in points, no stroke.
void draw_filled_frame(ImU32 fill, float radius, float margin, const std::function<void()>& body) {
    const float ppp = pixels_per_point();
    const float inset = margin * ppp;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // The fill has to lie under the body, but its height is known only once the body is drawn. The
    // slot holds its place in the draw order and is filled at the end.
    DrawSlot slot(ImGui::GetWindowDrawList());
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(min.x + inset, min.y + inset));
    // A group begun at the inset position makes every new line of the body start at that inset,
    // and its rectangle then gives the body's lower edge.
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const ImVec2 max(min.x + width, ImGui::GetItemRectMax().y + inset);
    // Going back to the corner and laying a Dummy over the whole frame makes the outer group count
    // the margins and full width, so what follows starts below the frame. A body 100 high with an
    // inset of 12 takes 124.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, max.y - min.y));
    ImGui::EndGroup();
    slot.fill([&](ImDrawList* list) { list->AddRectFilled(min, max, faded(fill), radius * ppp); });
}

// The "Merged" pill at the right end of a row.
void paint_merged_badge(const Rect& row) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    ScopedFont font(FontFamily::Semibold, 11);
    const char* text = "Merged";
    const ImVec2 extent = ImGui::CalcTextSize(text);
    // Leaves 8 points at either side of the text and 2 above and below, matching the text's
    // position in the last call. The pill is only painted, so the row stays the last item for
    // hover tests.
    const ImVec2 size(extent.x + 16 * ppp, extent.y + 4 * ppp);
    const float right = row.max.x - 8 * ppp;
    const ImVec2 min(right - size.x, row.centre().y - size.y / 2);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(min, ImVec2(min.x + size.x, min.y + size.y), faded(palette.accent_soft),
                        9 * ppp);
    list->AddText(ImVec2(min.x + 8 * ppp, min.y + 2 * ppp), faded(palette.accent), text);
}

void draw_merge_card_intro(float width) {
    styled_text("Merged accounts", FontFamily::Semibold, 17);
    ScopedFont font(FontFamily::Proportional, 12.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    // ImGui takes the wrap position in window coordinates, not as a width, hence the cursor's x is
    // added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    wrapped_text(
        "Pick two or more accounts, such as a family's, to see their books together on every "
        "page. Each PAN keeps its own file; splitting changes nothing in them.");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void draw_new_merge_button(bool& new_clicked) {
    if (primary_button("New merge…").clicked) new_clicked = true;
}

void draw_merge_card_head(bool editor_open, MergeCardChoices& choices) {
    const float ppp = pixels_per_point();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    // A second editor cannot be started while one is open, and a merge needs at least two books to
    // pick from.
    const bool offer_new = !editor_open && choices.books_with_pan.size() >= 2;
    const float button = offer_new ? button_width("New merge…", FontFamily::Semibold, 14) : 0;
    // The button's width is set aside before the intro is wrapped. With 600 available, a button of
    // 100 and one pixel per point, the intro gets 476 and the button starts 500 from the left.
    const float left = std::max(1.0f, available - (offer_new ? button + 24 * ppp : 0));
    ImGui::BeginGroup();
    // Grouping the intro makes it one item, so the button continues beside the whole of it and not
    // beside its last line.
    ImGui::BeginGroup();
    draw_merge_card_intro(left);
    ImGui::EndGroup();
    if (offer_new) {
        same_row_at(start.x + available - button, start.y);
        draw_new_merge_button(choices.new_clicked);
    }
    ImGui::EndGroup();
}

void draw_merge_name_row(MergeEditor& editor) {
    // Lowers the label by the frame padding so that it shares a baseline with the text field after
    // it.
    ImGui::AlignTextToFramePadding();
    label_text("Name");
    ImGui::SameLine();
    text_field("merge_name", editor.name, "e.g. Family", 240);
}

void draw_merge_editor_buttons(const MergeEditor& editor, MergeCardChoices& choices) {
    const float top = ImGui::GetCursorScreenPos().y;
    // The editing field is set when the editor was opened through Edit, and it only picks the
    // wording here; both wordings raise the same save flag.
    if (primary_button(editor.editing ? "Save merge" : "Create merge").clicked) {
        choices.save_clicked = true;
    }
    ImGui::SameLine();
    if (press_button("Cancel").clicked) choices.cancel_clicked = true;
    ImGui::SameLine();
    row_text(button_baseline(top), fmt::format("{} selected", editor.pans.size()),
             FontFamily::Proportional, 12.5f, palette_for().muted);
}

void draw_merge_editor(MergeEditor& editor, MergeCardChoices& choices) {
    const ThemePalette& palette = palette_for();
    draw_merge_name_row(editor);
    space(6);
    styled_text("Accounts to merge", FontFamily::Proportional, 12.5f, palette.muted);
    for (size_t i = 0; i < choices.books_with_pan.size(); ++i) {
        const NamedPan& book = choices.books_with_pan[i];
        const std::string label = named_pan_label(book);
        // A local copy read from the editor each frame; the tick lasts only because a change is
        // passed on to tick_book_pan.
        bool ticked = editor_has_pan(editor, book.pan);
        // The index keeps the checkboxes apart even when two books have the same label.
        ImGui::PushID(static_cast<int>(i));
        if (press_checkbox_rich(ticked,
                                RichText{label.c_str(), FontFamily::Proportional, 14, std::nullopt})
                .changed) {
            tick_book_pan(editor, book.pan, ticked);
        }
        ImGui::PopID();
    }
    // PANs the merge holds but no listed book has. They are shown so that editing a merge on this
    // computer doesn't hide or silently drop them. The list is a separate vector, so unticking
    // inside the loop does not disturb it.
    const std::vector<std::string> absent = pans_without_book(editor, choices.books_with_pan);
    for (size_t i = 0; i < absent.size(); ++i) {
        const std::string label = fmt::format("PAN {} (not on this computer)", mask_pan(absent[i]));
        // Being in the editor is what put the PAN in this list, so it starts ticked. Once unticked
        // it has no row in the next frame, and cannot be ticked again from here.
        bool ticked = true;
        // Numbering goes on after the books: with 3 books the absent PANs start at 3, so no ID is
        // used twice.
        ImGui::PushID(static_cast<int>(choices.books_with_pan.size() + i));
        if (press_checkbox_rich(ticked,
                                RichText{label.c_str(), FontFamily::Proportional, 14, std::nullopt})
                .changed &&
            !ticked) {
            untick_absent_pan(editor, absent[i]);
        }
        ImGui::PopID();
    }
    space(8);
    draw_merge_editor_buttons(editor, choices);
    // Filled in by apply_merge_actions when a save fails.
    if (!editor.error.empty()) {
        styled_text(editor.error, FontFamily::Proportional, 12.5f, palette.bad);
    }
}

// Open, Edit and Split all, ending at the row's right end.
void draw_merge_row_actions(const MergeEntry& entry, float row_right, float row_top,
                            MergeCardChoices& choices) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float split = button_width("Split all", FontFamily::Proportional, 14);
    const float edit = button_width("Edit", FontFamily::Proportional, 14);
    const float open = button_width("Open", FontFamily::Semibold, 14);
    // Works back from the right end: with row_right 800, spacing 8 and widths 70, 50 and 60, Open
    // starts at 604. The fonts measured above must stay those used below, or the row would miss
    // its end.
    const float open_x = row_right - split - spacing - edit - spacing - open;
    // In a narrow card the buttons start after the text and run past the right end instead of
    // covering the name.
    same_row_at(std::max(open_x, ImGui::GetCursorScreenPos().x), row_top);
    if (primary_button("Open").clicked) choices.open_request = entry;
    ImGui::SameLine();
    {
        ScopedFont font(FontFamily::Proportional, 14);
        if (press_button("Edit").clicked) choices.edit_request = entry;
    }
    ImGui::SameLine();
    const RichText split_all{"Split all", FontFamily::Proportional, 14, palette_for().bad};
    // No PAN in the request means the whole merge; "Split out" sends the same request with one.
    if (press_button_rich(split_all).clicked)
        choices.split_request.emplace(entry.name, std::nullopt);
    hover_text("Dissolve this merge; the accounts stay as they are");
}

void draw_merge_entry_row(const MergeEntry& entry, MergeCardChoices& choices) {
    const ThemePalette& palette = palette_for();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Both edges are taken before anything is drawn, since the cursor and the space left change
    // with each item.
    const float row_right = start.x + ImGui::GetContentRegionAvail().x;
    const float baseline = button_baseline(start.y);
    ImGui::BeginGroup();
    row_text(baseline, shown_merge_name(entry.name, entry.pans), FontFamily::Semibold, 15);
    ImGui::SameLine();
    {
        // The badge's text lies 2 points below its top.
        ScopedFont font(FontFamily::Proportional, 12);
        ImGui::SetCursorScreenPos(
            ImVec2(ImGui::GetCursorScreenPos().x, baseline - ascent() - 2 * pixels_per_point()));
    }
    draw_card_frame("Merged", faded(palette.accent), faded(palette.accent_soft));
    // The badge was set at its own height, so the row's top is restored before the count and
    // buttons follow.
    same_row_at(ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x, start.y);
    row_text(baseline, fmt::format("{} PANs", entry.pans.size()), FontFamily::Proportional, 12.5f,
             palette.muted);
    draw_merge_row_actions(entry, row_right, start.y, choices);
    ImGui::EndGroup();
}

void draw_merge_pan_row(const MergeEntry& entry, const std::string& pan,
                        MergeCardChoices& choices) {
    const float ppp = pixels_per_point();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 12 * ppp, start.y));
    // Null when no listed book has this PAN; the row then shows the masked PAN but can still be
    // split out.
    const NamedPan* book = book_of_pan(choices.books_with_pan, pan);
    const std::string label = book != nullptr
                                  ? named_pan_label(*book)
                                  : fmt::format("PAN {} (not on this computer)", mask_pan(pan));
    ImGui::BeginGroup();
    styled_text(label, FontFamily::Proportional, 13);
    ImGui::SameLine();
    if (small_press_button("Split out").clicked) choices.split_request.emplace(entry.name, pan);
    // Three PANs leave two, which is still a merge; two would leave one.
    hover_text(entry.pans.size() >= 3
                   ? "Take this PAN out of the merge"
                   : "Take this PAN out; one PAN left is no merge, so it is dissolved");
    ImGui::EndGroup();
}

}  // namespace

// Returns a copy, so a caller's list stays valid when the cached one is dropped later in the
// frame.
std::vector<MergeEntry> merges_for_frame(App& app) {
    if (!app.merge_list) app.merge_list = load_merge_list(merges_file_path());
    return *app.merge_list;
}

void draw_merged_view_rows(std::span<const MergeEntry> merges_now,
                           std::optional<MergeEntry>& picked_view) {
    for (size_t i = 0; i < merges_now.size(); ++i) {
        const MergeEntry& entry = merges_now[i];
        // ImGui shows only the part before "##"; the index after it gives merges with equal names
        // and counts different IDs.
        const std::string label =
            fmt::format("{}  ·  {} PANs##merged-view-{}", shown_merge_name(entry.name, entry.pans),
                        entry.pans.size(), i);
        const WidgetResponse row = nav_item(false, label.c_str());
        paint_merged_badge(row.rect);
        hover_text(ROW_HOVER_TEXT);
        if (row.clicked) picked_view = entry;
    }
}

void draw_merge_card(std::optional<MergeEditor>& editor, MergeCardChoices& choices) {
    draw_merge_card_head(editor.has_value(), choices);
    space(10);
    // With a merge already stored the hint is left out, even if fewer than two books are listed.
    if (choices.books_with_pan.size() < 2 && choices.merges_now.empty()) {
        styled_text("Merging needs two or more accounts with a PAN.", FontFamily::Proportional,
                    12.5f, palette_for().muted);
    }
    if (editor) {
        // Keeps the editor's numbered checkboxes from sharing IDs with the numbered merges below.
        // Those nest in turn, merge index then PAN index, so each "Split out" button is distinct.
        ImGui::PushID("merge_editor");
        draw_filled_frame(palette_for().subtle, 8, 12,
                          [&] { draw_merge_editor(*editor, choices); });
        ImGui::PopID();
        space(10);
    }
    for (size_t i = 0; i < choices.merges_now.size(); ++i) {
        const MergeEntry& entry = choices.merges_now[i];
        ImGui::PushID(static_cast<int>(i));
        space(4);
        draw_merge_entry_row(entry, choices);
        for (size_t p = 0; p < entry.pans.size(); ++p) {
            ImGui::PushID(static_cast<int>(p));
            draw_merge_pan_row(entry, entry.pans[p], choices);
            ImGui::PopID();
        }
        space(6);
        ImGui::PopID();
    }
}

// Meant to run after the card is drawn. Cancel wins over save, and opening comes last, so its
// status text replaces that of a save or split.
void apply_merge_actions(App& app, const MergeCardChoices& choices) {
    if (choices.new_clicked) app.merge_editor = MergeEditor{};
    if (choices.edit_request) {
        const MergeEntry& entry = *choices.edit_request;
        // The stored name goes in twice: the first copy is typed over in the text field, while the
        // last still tells which merge is being edited.
        app.merge_editor = MergeEditor{entry.name, entry.pans, "", entry.name};
    }
    if (choices.cancel_clicked) {
        app.merge_editor.reset();
    } else if (choices.save_clicked && app.merge_editor) {
        MergeEditor& editor = *app.merge_editor;
        if (auto saved = save_edited_merge(editor, merges_file_path())) {
            // The message reads the editor's PANs, so it has to be built before the reset destroys
            // the object the reference names.
            app.status_line = fmt::format("Merge {} saved", shown_merge_name(*saved, editor.pans));
            app.merge_editor.reset();
            app.merge_list.reset();
        } else {
            // The editor stays open with what was typed, and the next frame shows the error under
            // its buttons.
            editor.error = saved.error();
        }
    }
    if (choices.split_request) {
        const auto& [name, pan] = *choices.split_request;
        app.status_line = split_saved_merge(merges_file_path(), name, pan);
        // Dropped whatever the split reported, so the next frame shows what the file really holds.
        app.merge_list.reset();
    }
    if (choices.open_request) open_merged_view(app, *choices.open_request);
}

void open_merged_view(App& app, const MergeEntry& entry) {
    auto built = build_saved_merged_view(entry, list_books());
    // On failure the book that is open stays, and only the status line changes.
    if (!built) {
        app.status_line = built.error();
        return;
    }
    install_book(app, std::move(built->book));
    if (!built->left_out.empty()) {
        // Added to the status text in place after install_book, so the order matters; two names
        // give "...; left out: A, B".
        app.status_line =
            fmt::format("{}; left out: {}", app.status_line, fmt::join(built->left_out, ", "));
    }
}

}  // namespace qm
