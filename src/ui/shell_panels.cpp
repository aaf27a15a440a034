#include "ui/shell_panels.h"

#include <fmt/format.h>

#include "money/money.h"
#include "money/pan.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/navigation.h"

namespace qm {

namespace {

// A button that the headless frames can find by its label.
bool logged_button(const std::string& label) {
    const bool pressed = ImGui::Button(label.c_str());
    log_item(label);
    return pressed;
}

}  // namespace

void run_repaint_diagnostics(App&) {}

void draw_home_nav(App& app) { label_text(app.brand.name, text_styles().heading); }

void draw_home_panel(App&) { label_text("No account is open", text_styles().body); }

void draw_nav_panel(App& app) {
    if (app.book) label_text(app.book->name, text_styles().heading);
}

void draw_top_bar(App& app) {
    std::string_view page = nav_label_for(app.page);
    if (page.empty()) page = page_variant_name(app.page);
    label_text(page, text_styles().heading);
}

void draw_status_bar(App&, const std::string& status_line, ImU32 muted, ImU32) {
    ImGui::PushStyleColor(ImGuiCol_Text, muted);
    label_text(status_line.empty() ? std::string_view(" ") : std::string_view(status_line),
               text_styles().body);
    ImGui::PopStyleColor();
}

void show_pan_prompt(App& app) {
    if (app.pan_prompt) {
        label_text(fmt::format("{} has no PAN yet", app.pan_prompt->book.name),
                   text_styles().heading);
    }
}

void show_account_wizard(App&) { label_text("New account", text_styles().heading); }

void draw_voucher_window(const std::optional<VoucherHead>& head,
                         const std::vector<VoucherLineView>& lines, const App& app,
                         bool& delete_requested) {
    if (!head) {
        label_text("Voucher not found");
        return;
    }
    label_text(fmt::format("{}  ·  source: {}  ·  {}", head->vtype, head->source, head->date));
    label_text(head->narration.empty() ? std::string_view(" ") : std::string_view(head->narration),
               text_styles().heading);
    for (const VoucherLineView& line : lines) {
        label_text(fmt::format("{}  {}", line.account, format_inr(line.amount)));
    }
    const bool merged = app.book && !app.book->merged_sources.empty();
    if (head->source == "MANUAL" && !merged) {
        if (logged_button("Delete this voucher")) delete_requested = true;
    } else if (head->source == "MANUAL") {
        label_text("Entered by hand.");
    } else {
        label_text("Generated from imported broker data; rebuilt automatically.");
    }
}

void draw_merged_view_pan_chooser(const std::vector<BookListEntry>& members,
                                  std::optional<std::filesystem::path>& chosen) {
    label_text("The merged view only reads. Which PAN's account is this for?");
    for (size_t i = 0; i < members.size(); ++i) {
        const BookListEntry& member = members[i];
        ImGui::PushID(static_cast<int>(i));
        const std::string label = fmt::format(
            "{}  ·  PAN {}", mask_pan_in_text(member.name, member.pan), mask_pan(member.pan));
        if (logged_button(label)) chosen = member.path;
        ImGui::PopID();
    }
}

}  // namespace qm
