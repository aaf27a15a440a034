/*
 * Shows the open book's saved brokers in a table with a form under it, and applies removals and
 * additions to the book's database. draw_brokers_page reads the rows anew in each frame, lets the
 * table and the form note what was clicked, and makes the change once the card is closed, so the
 * result appears in the next frame. The form's broker and client ID live in app.broker_form and so
 * last between frames. Errors and the message after saving go to app.status_line.
 */
#include "ui/pages/brokers_page.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <utility>

#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/ui_format.h"

namespace qm {

namespace {

// Lowers the text to the baseline of a framed widget, so that it lines up with the row's "Remove"
// button.
void coloured_cell(std::string_view text, ImU32 colour) {
    ImGui::AlignTextToFramePadding();
    coloured_label(text, colour);
}

}  // namespace

void add_broker_from_form(App& app) {
    if (!app.book) return;
    BrokerForm& form = app.broker_form;
    // A refused addition returns before the form is touched, so the entry can be corrected and
    // sent again.
    if (auto added = add_saved_broker(*app.book, form.broker_code, form.client_code); !added) {
        app.status_line = std::move(added).error();
        return;
    }
    app.status_line = fmt::format("Saved {}", broker_display_name(form.broker_code));
    form.client_code.clear();
}

// Needs no refresh after a success: the page reads the rows again in the next frame, and the
// removed one is gone.
void remove_saved_broker(App& app, int64_t id) {
    if (!app.book) return;
    if (auto removed = delete_saved_broker(*app.book, id); !removed)
        app.status_line = std::move(removed).error();
}

void draw_saved_brokers_table(const std::vector<SavedBrokerRow>& brokers,
                              std::optional<int64_t>& remove) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    // 24 points between columns, 8 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * ppp, 4 * ppp));
    if (ImGui::BeginTable("saved_brokers", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* heading : {"BROKER", "CLIENT ID", "IN-APP LOGIN", ""}) {
            ImGui::TableNextColumn();
            column_heading(heading, 11);
        }
        for (const SavedBrokerRow& row : brokers) {
            // The "Remove" buttons share one label; the row's database id tells them apart and
            // stays with its row when another is removed.
            ImGui::PushID(static_cast<int>(row.id));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            coloured_cell(broker_display_name(row.broker), palette.text);
            ImGui::TableNextColumn();
            // A row saved without a client ID shows a dash. The conditional makes a temporary
            // string, which lives until the call ends, long enough for the view passed.
            coloured_cell(row.client_code.empty() ? "\u2014" : row.client_code, palette.text);
            ImGui::TableNextColumn();
            const auto info = find_broker(row.broker);
            // A saved code that the registry does not know is treated like a broker without a
            // start page.
            if (info && info->start_page) {
                coloured_cell("Available", palette.good);
            } else {
                coloured_cell("Not yet", palette.muted);
            }
            ImGui::TableNextColumn();
            if (press_button("Remove").clicked) remove = row.id;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    log_item("saved_brokers");
}

// A broker without a start page is still listed, but greyed out, and a disabled Selectable does
// not report a click.
bool draw_broker_choice_item(const BrokerInfo& broker, bool selected) {
    ImGui::BeginDisabled(!broker.start_page);
    const bool chosen = ImGui::Selectable(broker.display_name.c_str(), selected);
    log_item(broker.display_name);
    ImGui::EndDisabled();
    return chosen;
}

void draw_broker_choice_list(std::string& code) {
    for (const BrokerInfo& broker : broker_registry()) {
        // The code serves as id, so two brokers with the same display name would not clash.
        ImGui::PushID(broker.code.c_str());
        // The loop goes on after a choice, so the remaining items are still drawn in this frame.
        if (draw_broker_choice_item(broker, broker.code == code)) code = broker.code;
        ImGui::PopID();
    }
}

void draw_add_broker_form(BrokerForm& form, bool& add) {
    // Taken before the list is drawn, so a new choice shows in the closed box from the next frame.
    const std::string preview = broker_display_name(form.broker_code);
    ImGui::SetNextItemWidth(220 * pixels_per_point());
    const bool open =
        ImGui::BeginCombo("##add_broker", preview.c_str(), ImGuiComboFlags_HeightLargest);
    log_item("add_broker");
    // EndCombo may be called only when BeginCombo returned true.
    if (open) {
        draw_broker_choice_list(form.broker_code);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    text_box("add_broker_client", form.client_code, "client ID (optional), e.g. AB1234", 220);
    ImGui::SameLine();
    if (primary_button("Add").clicked) add = true;
}

void draw_brokers_page(App& app) {
    if (!app.book) return;
    const ThemePalette& palette = palette_for();
    const PageTitle title = page_title(app, Page::Brokers);
    draw_page_header_row(title.title, title.subtitle, palette, 0, nullptr);

    // A failing query shows as no saved broker.
    std::vector<SavedBrokerRow> brokers;
    if (auto listed = list_saved_brokers(*app.book)) brokers = std::move(*listed);

    std::optional<int64_t> remove;
    bool add = false;
    {
        // The card ends with this block's scope, before the changes below are made.
        PageCard card(18, true);
        if (brokers.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
            label_text("No brokers saved yet.", text_styles().body);
            ImGui::PopStyleColor();
        } else {
            draw_saved_brokers_table(brokers, remove);
        }
        vertical_space(14);
        draw_section_caption("ADD A BROKER");
        vertical_space(4);
        draw_add_broker_form(app.broker_form, add);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
        {
            ScopedFont font(FontFamily::Proportional, 12);
            label_text("Add a broker once per client ID if you hold more than one account there.");
        }
        ImGui::PopStyleColor();
    }

    // Both calls may write app.status_line; with the removal first, the addition's message is the
    // one that stays.
    if (remove) remove_saved_broker(app, *remove);
    if (add) add_broker_from_form(app);
}

}  // namespace qm
