/*
 * Lists the splits, bonuses and amalgamations that concern the open book's stocks and offers two
 * forms for entering them by hand. The drawing functions change the page's form state and report
 * clicks that need more work. The page function collects those reports and acts at the end of the
 * frame: it closes forms, deletes an entry, rebuilds the books once at most and then starts a
 * fetch. A form is open exactly as long as its optional in the App's page state holds a value.
 */
#include "ui/pages/corporate_actions_page.h"

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>

#include "anim/anim.h"
#include "app_jobs.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

void muted_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    label_text(text);
    ImGui::PopStyleColor();
}

void table_heading(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
    {
        ScopedFont font(FontFamily::Semibold, 11);
        label_text(text);
    }
    ImGui::PopStyleColor();
}

constexpr const char* NOTE =
    "Split: quantity \u00D7 the ratio, cost and purchase date unchanged. Bonus: new shares, "
    "acquired on the record date. Amalgamation: the new company's shares at the ratio (fractions "
    "dropped), with the old cost and purchase date (s.47(vii), s.49(2)). Past years are fetched "
    "once; the current year once a day.";

}  // namespace

// Returns true only in the frame in which the update button is pressed. While a job exists the
// spinner stands in the button's place, so a second fetch cannot be asked for here. The two other
// buttons open their forms directly in the page state.
bool draw_corporate_actions_buttons(App& app, std::optional<Date> last_fetch) {
    bool fetch = false;
    if (!app.corporate_actions_job) {
        fetch = primary_button("Update from NSE").clicked;
    } else {
        draw_spinner(14);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        label_text("Fetching from NSE\u2026");
    }
    ImGui::SameLine();
    // A click while the form is open does nothing; emplacing again would replace it and lose what
    // was typed.
    if (press_button("Add amalgamation\u2026").clicked && !app.corporate_actions_page.form) {
        app.corporate_actions_page.form.emplace();
    }
    ImGui::SameLine();
    // Tests only its own form, so both forms can be open at once, one below the other.
    if (press_button("Add split or bonus\u2026").clicked &&
        !app.corporate_actions_page.split_form) {
        app.corporate_actions_page.split_form.emplace();
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    muted_text(last_fetch_label(last_fetch));
    return fetch;
}

namespace {

// One labelled text box a row, 160 points wide.
struct FormField {
    const char* label;
    // Must differ from the other ids in the same form, as ImGui tells the boxes apart by it.
    const char* id;
    // Points to the form's own string, which the box edits in place, so the form must outlive the
    // array of fields.
    std::string* text;
    const char* hint;
};

// Draws label and box side by side in a two-column table. The span only refers to the caller's
// array, which has to live until this returns.
void draw_form_fields(const char* table_id, std::span<const FormField> fields) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * ppp, 3 * ppp));
    if (ImGui::BeginTable(table_id, 2, ImGuiTableFlags_SizingFixedFit)) {
        for (const FormField& field : fields) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Lowers the label by the frame padding so that it lines up with the text inside the
            // box beside it.
            ImGui::AlignTextToFramePadding();
            label_text(field.label);
            ImGui::TableNextColumn();
            text_box(field.id, *field.text, field.hint, 160);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// "Save & rebuild" (which closes the form once save() has stored it) and
// "Cancel", then the form's error in the warning colour.
void draw_form_actions(AmalgamationFormOutcome& outcome, const std::string& error,
                       const std::function<bool()>& save) {
    vertical_space(6);
    // save() runs only on a click, and the outcome is set only if it returns true. A failed save
    // therefore leaves the form open with its text and asks for no rebuild.
    if (primary_button("Save & rebuild").clicked && save()) {
        outcome.rebuild = true;
        outcome.close = true;
    }
    ImGui::SameLine();
    // Cancelling sets close alone: the form goes away and the books stay as they are.
    if (press_button("Cancel").clicked) outcome.close = true;
    // The error is a reference read after save() has run, so a message that a failed save puts
    // there shows in the same frame.
    if (!error.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, palette_for().warn);
        wrapped_text(error);
        ImGui::PopStyleColor();
    }
}

}  // namespace

// Edits the form in place and reports through the outcome, which the card's body fills by
// reference. The caller owns the form and drops it; doing so in here would destroy strings still
// in use.
AmalgamationFormOutcome draw_split_bonus_form(Book& book, SplitBonusForm& form) {
    AmalgamationFormOutcome outcome;
    const float ppp = pixels_per_point();
    AnimContext anim = ui_anim_context();
    draw_card("split_bonus_card", staggered_block_progress(anim), [&](float) {
        {
            ScopedFont font(FontFamily::Semibold, 14);
            label_text("Split or bonus");
        }
        muted_card_note(
            "When the list lacks one (a sale under a new ISIN warns of it). The ratio is "
            "new:old: 5:1 splits one share into five, 1:2 gives one bonus share for every two "
            "held.");
        vertical_space(6);
        // The marks are drawn from form.kind before a click changes it, so the newly chosen one
        // shows as selected from the next frame on.
        if (radio_choice("Split", form.kind == CorporateActionKind::Split).clicked) {
            form.kind = CorporateActionKind::Split;
        }
        ImGui::SameLine(0, 16 * ppp);
        if (radio_choice("Bonus", form.kind == CorporateActionKind::Bonus).clicked) {
            form.kind = CorporateActionKind::Bonus;
        }
        vertical_space(4);
        // Built anew each frame, so the ratio's hint follows the kind just chosen. The kinds read
        // the same field differently: ten shares become fifty under a split of 5:1, but fifteen
        // under a bonus of 1:2, which adds five.
        const FormField fields[] = {
            {"Symbol", "symbol", &form.symbol, ""},
            {"Ex-date (dd-mm-yyyy)", "ex_date", &form.ex_date, ""},
            {"Ratio (new:old)", "ratio", &form.ratio,
             form.kind == CorporateActionKind::Bonus ? "1:2" : "5:1"},
        };
        draw_form_fields("split_bonus_form", fields);
        draw_form_actions(outcome, form.error, [&] { return save_split_bonus_form(book, form); });
    });
    return outcome;
}

// Works like the split or bonus form and shares its outcome type, so the page can treat both
// results alike.
AmalgamationFormOutcome draw_amalgamation_form(Book& book, AmalgamationForm& form) {
    AmalgamationFormOutcome outcome;
    AnimContext anim = ui_anim_context();
    draw_card("amalgamation_card", staggered_block_progress(anim), [&](float) {
        {
            ScopedFont font(FontFamily::Semibold, 14);
            label_text("Amalgamation");
        }
        muted_card_note(
            "From the company's record-date notice, e.g. 13 shares of GALLANTT for every 14 of "
            "GALLISPAT, record date 07-06-2022.");
        vertical_space(6);
        // The ratio is entered as two separate numbers. With 13 new shares for every 14 old ones,
        // a holding of 28 becomes 26.
        const FormField fields[] = {
            {"Old symbol (shares held)", "old_symbol", &form.old_symbol, ""},
            {"New symbol (shares received)", "new_symbol", &form.new_symbol, ""},
            {"New shares", "new_shares", &form.new_shares, ""},
            {"For every old shares", "for_every", &form.for_every, ""},
            {"Record date (dd-mm-yyyy)", "record_date", &form.record_date, ""},
        };
        draw_form_fields("merger_form", fields);
        draw_form_actions(outcome, form.error, [&] { return save_amalgamation_form(book, form); });
    });
    return outcome;
}

// Only reports a pressed Delete through clicked and leaves the list alone, so the rows stay valid
// while the loop runs over them.
void draw_corporate_actions_table(Book& book, const std::vector<CorporateAction>& actions,
                                  std::optional<CorporateAction>& clicked) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * ppp, 4 * ppp));
    if (ImGui::BeginTable("corporate_actions", 6,
                          ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        // The subject takes what the other columns leave and wraps in it,
        // so that Delete stays in view.
        for (int column = 0; column < 6; ++column) {
            // Columns have to be set up before the first row, where ImGui fixes the layout. Their
            // names stay empty because the headings are drawn as ordinary cells.
            ImGui::TableSetupColumn("", column == 4 ? ImGuiTableColumnFlags_WidthStretch
                                                    : ImGuiTableColumnFlags_WidthFixed);
        }
        ImGui::TableNextRow();
        for (const char* heading :
             {"EX-DATE", "SYMBOL", "ACTION", "RECORD DATE", "AS ANNOUNCED", ""}) {
            ImGui::TableNextColumn();
            table_heading(heading);
        }
        for (size_t i = 0; i < actions.size(); ++i) {
            const CorporateAction& action = actions[i];
            // Gives each row its own id scope; without it the Delete buttons, which share one
            // label, would clash.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            label_text(format_date(action.ex_date, "%d-%m-%Y"));
            ImGui::TableNextColumn();
            label_text(action.symbol);
            ImGui::TableNextColumn();
            label_text(describe_corporate_action(action));
            ImGui::TableNextColumn();
            label_text(action.record_date ? format_date(*action.record_date, "%d-%m-%Y")
                                          : std::string("\u2014"));
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
            wrapped_text(action.subject);
            ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            // The test for a manual entry comes first, so other rows draw no button and their last
            // cell stays empty.
            if (is_manual_corporate_action(book, action) && small_press_button("Delete").clicked) {
                // Takes a copy, so the caller can still use the action after the table has been
                // drawn.
                clicked = action;
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

std::optional<CorporateAction> draw_corporate_actions_list(
    Book& book, const std::vector<CorporateAction>& actions) {
    std::optional<CorporateAction> clicked;
    AnimContext anim = ui_anim_context();
    draw_card("corporate_actions_card", staggered_block_progress(anim), [&](float inner) {
        if (actions.empty()) {
            // Leaves only the card's body; clicked is still empty, so the function reports that
            // nothing is to be deleted.
            muted_text("No splits, bonuses or amalgamations for the stocks in these books.");
            return;
        }
        // The scroll area takes the rest of the page, above the card's margin.
        const float ppp = pixels_per_point();
        // Never less than 160 points, even if the page then runs past its end. At one pixel per
        // point, 500 left give 478, while 150 left give 160.
        const float height = std::max(160 * ppp, ImGui::GetContentRegionAvail().y - 22 * ppp);
        if (ImGui::BeginChild("corporate_actions_scroll", ImVec2(inner, height), false)) {
            draw_corporate_actions_table(book, actions, clicked);
        }
        ImGui::EndChild();
    });
    return clicked;
}

void draw_corporate_actions_page(App& app, const RepaintHandle& repaint,
                                 const CorporateActionsFetchStarter& start_fetch) {
    if (!app.book) return;
    Book& book = *app.book;
    CorporateActionsPageState& state = app.corporate_actions_page;
    const PageTitle title = page_title(app, Page::CorporateActions);
    // A wrap position of 0 breaks the lines at the window's right edge, so a long subtitle stays
    // inside the page.
    ImGui::PushTextWrapPos(0);
    draw_page_header_row(title.title, title.subtitle, palette_for(), 0, nullptr);
    ImGui::PopTextWrapPos();

    // The book's symbols are read once per change of the books: the page
    // caches are dropped after every rebuild and import.
    if (!state.symbols) {
        // A failed read leaves symbols unset, so it is tried again in the next frame and the list
        // is empty until then.
        if (auto symbols = load_book_symbols(book)) state.symbols = std::move(*symbols);
    }
    // Asked for in each frame, unlike the symbols, and held by value for the rest of this one.
    const std::vector<CorporateAction> actions =
        state.symbols ? corporate_actions_for_symbols(book, *state.symbols)
                      : std::vector<CorporateAction>{};

    // The click is only remembered here and acted on at the end, after the forms and the list have
    // been drawn.
    const bool fetch = draw_corporate_actions_buttons(app, last_corporate_actions_fetch(book));
    vertical_space(8);
    {
        ScopedFont font(FontFamily::Proportional, 12.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette_for().muted);
        ImGui::PushTextWrapPos(0);
        wrapped_text(NOTE);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    vertical_space(10);

    bool rebuild = false;
    if (state.form) {
        const AmalgamationFormOutcome outcome = draw_amalgamation_form(book, *state.form);
        // The form may be dropped only now, since the drawing call above worked on a reference to
        // it.
        if (outcome.close) state.form.reset();
        rebuild = outcome.rebuild;
        vertical_space(12);
    }
    if (state.split_form) {
        const AmalgamationFormOutcome outcome = draw_split_bonus_form(book, *state.split_form);
        if (outcome.close) state.split_form.reset();
        // Keeps a request made by the form above: if that one saved and this one did not, true or
        // false stays true.
        rebuild = rebuild || outcome.rebuild;
        vertical_space(12);
    }
    const std::optional<CorporateAction> deleted = draw_corporate_actions_list(book, actions);

    // A failed delete is not reported: the row stays and nothing is rebuilt.
    if (deleted && delete_manual_corporate_action(book, *deleted)) rebuild = true;
    // One rebuild serves both forms and the delete. It stands after all drawing because the book
    // reference and the actions belong to the state before it.
    if (rebuild) rebuild_open_book(app);
    // Is given the App, not the book reference taken above, so it works with whatever book the
    // rebuild has left there.
    if (fetch) start_fetch(app, repaint, true);
}

// Supplies the real starter; the overload above takes it as a parameter, so a caller can pass
// another one and draw the page without a real fetch.
void draw_corporate_actions_page(App& app, const RepaintHandle& repaint) {
    draw_corporate_actions_page(app, repaint, start_corporate_actions_fetch);
}

}  // namespace qm
