/*
 * Lists the open book's accounts with their group and type, and lets the user add an account or
 * rename one in place. The page reads groups and accounts afresh on each draw, and the drawing
 * functions pass most requests back through the add flag and the rename value, which are carried
 * out once the widgets concerned are finished. A rename in progress lives in the App as an account
 * id and an optional text, so one row at a time can be edited. A book with merged sources gets the
 * same table without the form or the buttons.
 */
#include "ui/pages/accounts_page.h"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "db/accounts.h"
#include "text/text.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/pages/entry_widgets.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

// ---- 1. Groups and types --------------------------------------------------------

Result<AccountGroup> map_group_row(Statement& row) {
    // Depends on the column order id, name, nature of the query in list_account_groups; a change
    // to one needs the same change in the other.
    AccountGroup group;
    group.id = row.column_int64(0);
    group.name = row.column_text(1);
    const std::string nature = row.column_text(2);
    // Only the first letter counts, and an empty value is taken as an asset. The table applies the
    // same fallback to its own rows, so both must change together.
    group.nature = nature.empty() ? 'A' : nature.front();
    // Column reads report no failure one by one. The row's status is asked once after the last
    // read, and a bad row becomes an error instead of a half-filled group.
    if (auto status = row.status(); !status) return fail(std::move(status).error());
    return group;
}

std::vector<AccountGroup> list_account_groups(Book& book) {
    auto st =
        book.db.prepare_cached("SELECT id, name, nature FROM groups ORDER BY nature, sort, name");
    // A failure to prepare or to read gives an empty list, so the page still draws and the picker
    // simply offers no group.
    if (!st) return {};
    auto groups = st->collect_with(map_group_row);
    if (!groups) return {};
    return std::move(*groups);
}

std::string_view account_type_label(char nature) {
    switch (nature) {
        case 'A':
            return "Asset";
        case 'L':
            return "Liability";
        case 'I':
            return "Income";
        default:
            return "Expense";
    }
}

// ---- 2. Adding and renaming -------------------------------------------------------

void add_account_from_form(App& app) {
    if (!app.book) return;
    if (!app.new_account_group) {
        app.status_line = "choose a group";
        return;
    }
    // A refusal is shown in the status line and leaves the typed name in place for correction. On
    // success only the name is cleared; the group stays chosen, so several accounts can be added
    // to it in a row.
    auto added = create_account(*app.book, app.new_account_name, *app.new_account_group);
    if (!added) {
        app.status_line = std::move(added).error();
        return;
    }
    app.new_account_name.clear();
    app.status_line = "Account added";
}

// A filled rename_text is what marks a rename as open. Calling this for another account replaces
// the pending edit, and its unsaved text is lost.
void open_account_rename(App& app, int64_t account_id, std::string_view current_name) {
    app.rename_account_id = account_id;
    app.rename_text = std::string(current_name);
}

void save_account_rename(App& app, int64_t account_id, std::string_view name) {
    // Closes the edit box whatever the outcome. The name must not be a view into app.rename_text,
    // since this line destroys that string; the page passes its own copy.
    app.rename_text.reset();
    // Cached reports may contain the old account name, so they are built again after a rename.
    app.report_cache.reset();
    if (!app.book) return;
    const std::string_view trimmed = trim(name);
    if (trimmed.empty()) {
        app.status_line = "account name is empty";
        return;
    }
    // Name and id are bound as parameters, so quotes in an account name need no escaping.
    auto renamed =
        app.book->db.execute("UPDATE accounts SET name=?1 WHERE id=?2", trimmed, account_id);
    app.status_line = renamed ? std::string("Renamed") : std::move(renamed).error();
}

// ---- 3. Drawing -------------------------------------------------------------------

void draw_group_picker_items(const std::vector<AccountGroup>& groups,
                             std::optional<int64_t>& chosen) {
    for (const AccountGroup& group : groups) {
        // The group's id keeps two groups with the same name apart as separate entries.
        ImGui::PushID(static_cast<int>(group.id));
        if (ImGui::Selectable(group.name.c_str(), chosen == group.id)) chosen = group.id;
        log_item(group.name);
        ImGui::PopID();
    }
}

void draw_add_account_form(App& app, const std::vector<AccountGroup>& groups, bool& add) {
    const float ppp = pixels_per_point();
    ImGui::AlignTextToFramePadding();
    {
        ScopedFont font(FontFamily::Semibold, 14);
        label_text("New account");
    }
    ImGui::SameLine();
    text_box("new_account", app.new_account_name, "e.g. HDFC Bank 1234", 260);
    ImGui::SameLine();
    const char* preview = "Choose group";
    // The preview points into the groups list, which outlives the combo. An id that is no longer
    // in the list matches nothing, and "Choose group" is shown.
    for (const AccountGroup& group : groups) {
        if (app.new_account_group == group.id) preview = group.name.c_str();
    }
    ImGui::SetNextItemWidth(220 * ppp);
    // The result is kept so that the box itself is logged before the entries of its open list, and
    // whether it is open or not.
    const bool open = ImGui::BeginCombo("##grp", preview);
    log_item("grp");
    if (open) {
        draw_group_picker_items(groups, app.new_account_group);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (primary_button("Add").clicked) add = true;
}

void draw_add_account_card(App& app, const std::vector<AccountGroup>& groups, bool& add) {
    PageCard card(18, true);
    draw_add_account_form(app, groups, add);
}

void draw_chart_of_accounts_table(App& app, const std::vector<ChartAccountRow>& accounts,
                                  bool merged,
                                  std::optional<std::pair<int64_t, std::string>>& rename) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12 * ppp, 3 * ppp));
    if (ImGui::BeginTable("accs", 4, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableNextRow();
        for (const char* heading : {"ACCOUNT", "GROUP", "TYPE", ""}) {
            ImGui::TableNextColumn();
            column_heading(heading);
        }
        // Rows are one frame high each: only those in view are laid out.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(accounts.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const ChartAccountRow& account = accounts[static_cast<size_t>(i)];
                ImGui::PushID(static_cast<int>(account.account_id));
                ImGui::TableNextRow();
                // True for at most one account, and never in a merged view, even if a rename was
                // left open before. It selects both the edit box here and the Save button in the
                // last column.
                const bool renaming =
                    !merged && app.rename_text && app.rename_account_id == account.account_id;
                ImGui::TableNextColumn();
                if (renaming) {
                    text_box("rename", *app.rename_text, "", 280);
                } else {
                    ImGui::AlignTextToFramePadding();
                    label_text(account.account_name);
                }
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
                label_text(account.group_name);
                ImGui::PopStyleColor();
                ImGui::TableNextColumn();
                const char nature =
                    account.group_nature.empty() ? 'A' : account.group_nature.front();
                const ImU32 colour = nature == 'A'   ? palette.accent
                                     : nature == 'L' ? palette.warn
                                     : nature == 'I' ? palette.good
                                                     : palette.bad;
                ImGui::AlignTextToFramePadding();
                ImGui::PushStyleColor(ImGuiCol_Text, colour);
                {
                    ScopedFont font(FontFamily::Proportional, 12.5f);
                    label_text(account_type_label(nature));
                }
                ImGui::PopStyleColor();
                ImGui::TableNextColumn();
                if (merged) {
                    // A merged view only reads.
                } else if (renaming) {
                    // The save waits until the table is finished. Doing it here would reset the
                    // text that this loop still reads through app.rename_text.
                    if (press_button("Save").clicked)
                        rename.emplace(account.account_id, *app.rename_text);
                } else if (small_press_button("Rename").clicked) {
                    // Opening can happen at once: this row's cells are already laid out, and its
                    // edit box appears on the next frame.
                    open_account_rename(app, account.account_id, account.account_name);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void draw_chart_of_accounts_page(App& app) {
    if (!app.book) return;
    const bool merged = !app.book->merged_sources.empty();
    const std::vector<AccountGroup> groups = list_account_groups(*app.book);
    std::vector<ChartAccountRow> accounts;
    // If the accounts cannot be read the table shows its headings alone. The list is taken before
    // the form is handled, so a newly added account appears on the next frame.
    if (auto read = list_chart_of_accounts(*app.book)) accounts = std::move(*read);
    bool add = false;
    if (!merged) {
        draw_add_account_card(app, groups, add);
        vertical_space(12);
        if (add) add_account_from_form(app);
    }
    std::optional<std::pair<int64_t, std::string>> rename;
    {
        PageCard card(14, false);
        // The table takes the remaining height less 28 points, but at least 160. At scale 1, 700
        // pixels left give 672, while 100 left still give 160 and the page becomes taller than its
        // space.
        const float height = std::max(160 * pixels_per_point(),
                                      ImGui::GetContentRegionAvail().y - 28 * pixels_per_point());
        if (ImGui::BeginChild("accs_scroll", ImVec2(0, height), false)) {
            draw_chart_of_accounts_table(app, accounts, merged, rename);
        }
        // ImGui needs EndChild even when BeginChild returned false, so it stands outside the
        // condition.
        ImGui::EndChild();
    }
    if (rename) save_account_rename(app, rename->first, rename->second);
}

}  // namespace qm
