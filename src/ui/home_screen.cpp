/*
 * Draws the start screen: one of the Accounts, Backup and About sections inside a scroll area.
 * draw_home_panel sets up the scroll area and calls draw_home_screen, which notes the section for
 * the switch animation and draws the one chosen in the App. The account cards record clicks in
 * small choice structs, and the section acts on them after the card is drawn, so the cached book
 * list is not changed while a card walks it. A file chosen through the desktop's dialog arrives in
 * a later frame; a marker in the widget memory links the question to its answer.
 */
#include "ui/home_screen.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "anim/anim.h"
#include "app_update.h"
#include "money/pan.h"
#include "ui/about_section.h"
#include "ui/controls.h"
#include "ui/draw_layers.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/merge_card.h"
#include "ui/page_dispatcher.h"
#include "ui/pages/backup_page.h"
#include "ui/rubber_band.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/top_bar.h"

namespace qm {

// The key names a section for both its scroll area and its switch animation, so it must differ
// between sections.
std::string home_section_key(HomeSection section) {
    return fmt::format("home-{}", home_section_name(section));
}

// A listed book shows its name and PAN, both masked; one without a PAN shows the name alone, and a
// path not in the cache falls back to its file name without the extension.
std::string home_book_label(const std::filesystem::path& path, const HomeBookCache& cache) {
    for (const BookListEntry& book : cache.books) {
        if (book.path != path) continue;
        if (book.pan.empty()) return book.name;
        return fmt::format("{}  ·  PAN {}", mask_pan_in_text(book.name, book.pan),
                           mask_pan(book.pan));
    }
    return path.stem().string();
}

void refresh_home_books(HomeBookCache& cache) {
    std::vector<std::filesystem::path> paths = list_book_paths();
    // Runs in each frame that draws the accounts card, so the books themselves are listed again
    // only when the paths differ from the last ones.
    if (paths == cache.paths) return;
    cache.paths = std::move(paths);
    cache.books = list_books();
}

namespace {

void space(float points) { vertical_gap(points); }

void text_at(std::string_view text, FontFamily family, float size, std::optional<ImU32> colour) {
    ScopedFont font(family, size);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    label_text(text);
    if (colour) ImGui::PopStyleColor();
}

void wrapped_text(std::string_view text, float size, ImU32 colour) {
    ScopedFont font(FontFamily::Proportional, size);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // 0 wraps at the right edge of the window's work rectangle, which draw_home_card narrows to
    // the inside of the card.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    log_item(text);
}

// The choices the Accounts section's cards make in one frame.
struct AccountsChoices {
    std::optional<std::filesystem::path> pending_open_path;
    bool create_clicked = false;
    bool browse_clicked = false;
};

// Uses the 64-bit FNV-1a of the key; 0 is kept for "none".
uint64_t section_anim_key(std::string_view key) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h == 0 ? 1 : h;
}

void draw_account_files_card(App& app, AccountsChoices& choices, MergeCardChoices& merges) {
    const ThemePalette& palette = palette_for();
    text_at("Open an account", FontFamily::Semibold, 17, std::nullopt);
    wrapped_text("Each account is one file holding all its financial years.", 12.5f, palette.muted);
    space(12);
    refresh_home_books(app.home_books);
    if (app.home_books.paths.empty()) {
        text_at("No accounts yet — create one on the right.", FontFamily::Proportional, 14,
                palette.muted);
    }
    for (size_t i = 0; i < app.home_books.paths.size(); ++i) {
        const std::filesystem::path& path = app.home_books.paths[i];
        const std::string label = home_book_label(path, app.home_books);
        // The index keeps the ids of two rows with the same label apart.
        ImGui::PushID(static_cast<int>(i));
        if (nav_item(false, label.c_str()).clicked) choices.pending_open_path = path;
        ImGui::PopID();
    }
    draw_merged_view_rows(merges.merges_now, merges.picked_view);
    space(12);
    if (press_button("Browse for an account file…").clicked) choices.browse_clicked = true;
}

void draw_create_account_card(ImU32 muted, bool& create_clicked) {
    text_at("Create an account", FontFamily::Semibold, 17, std::nullopt);
    wrapped_text(
        "A short wizard: account details, brokers and the first financial year, then on to "
        "Import broker files.",
        12.5f, muted);
    space(16);
    if (primary_button("Create account…").clicked) create_clicked = true;
}

void draw_books_folder_row(ImU32 muted, const ShellServices& services) {
    const float ppp = pixels_per_point();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4 * ppp, 4 * ppp));
    text_at("Account files:", FontFamily::Proportional, 11.5f, muted);
    ImGui::SameLine();
    const std::filesystem::path folder = resolve_books_folder();
    const std::string shown = folder.string();
    {
        ScopedFont font(FontFamily::Proportional, 11.5f);
        ImGui::PushStyleColor(ImGuiCol_Text, palette_for().accent);
        ImGui::TextUnformatted(shown.c_str());
        ImGui::PopStyleColor();
    }
    log_item(shown);
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, palette_for().accent,
                                            1 * ppp);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("Open in File Explorer");
    }
    // Without an open_folder service the row still shows the path and a click does nothing.
    if (ImGui::IsItemClicked() && services.open_folder) services.open_folder(folder);
    ImGui::PopStyleVar();
}

void open_chosen_book(App& app, const std::filesystem::path& path) {
    // A book that fails to open leaves its error in the status line and the App otherwise as it
    // was.
    auto opened = open_book(path);
    if (!opened) {
        app.status_line = opened.error();
        return;
    }
    adopt_opened_book(app, std::move(*opened));
}

// What "Browse for an account file…" waits for while its dialog is open.
struct PendingBookChoice {};

ImGuiID pending_book_choice_id() { return text_id("home_open_book"); }

// Asks the desktop's open dialog for a book file; its answer comes in a
// later frame.
void ask_for_book_file(const App& app, FileDialogs* dialogs) {
    if (!dialogs) return;  // no dialog can be shown: nothing happens
    const FileDialogRequest request{false, "Open an account file",
                                    fmt::format("{} account", app.brand.name), "qmk", ""};
    // The marker is left only when show() succeeds; otherwise the section would wait for an answer
    // that never comes.
    if (dialogs->show(request))
        widget_memory().insert(pending_book_choice_id(), PendingBookChoice{});
}

// The chosen file, once the dialog has answered; none while it is open or
// when it was cancelled.
std::optional<std::filesystem::path> take_chosen_book_file(FileDialogs* dialogs) {
    // Without the marker the question was not asked here, so an answer that may be waiting is left
    // alone.
    if (!dialogs || !widget_memory().find<PendingBookChoice>(pending_book_choice_id())) {
        return std::nullopt;
    }
    std::optional<FileDialogAnswer> answer = dialogs->take_answer();
    if (!answer) return std::nullopt;
    // Removed for a cancelled dialog too, whose answer holds no path: the wait is over either way.
    widget_memory().remove<PendingBookChoice>(pending_book_choice_id());
    return *answer;
}

void draw_accounts_section(App& app, const ShellServices& services, FileDialogs* dialogs) {
    const ThemePalette& palette = palette_for();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Two equal columns with one gap: 820 wide and a gap of 20 give 400 each. The lower limit of 1
    // keeps the width positive in a very narrow window.
    const float column = std::max((ImGui::GetContentRegionAvail().x - spacing) / 2, 1.0f);
    const float min_height = 380 * pixels_per_point();
    AccountsChoices choices;
    MergeCardChoices merges;
    // Must be filled before the first card, which draws the merged views from it.
    merges.merges_now = merges_for_frame(app);
    draw_home_card(column, min_height, [&] { draw_account_files_card(app, choices, merges); });
    ImGui::SameLine();
    draw_home_card(column, min_height,
                   [&] { draw_create_account_card(palette.muted, choices.create_clicked); });
    if (merges.picked_view) open_merged_view(app, *merges.picked_view);
    // Comes after the first card, which refreshes the book cache this reads.
    merges.books_with_pan = books_with_pan(app.home_books.books);
    space(14);
    draw_home_card(ImGui::GetContentRegionAvail().x, 0,
                   [&] { draw_merge_card(app.merge_editor, merges); });
    apply_merge_actions(app, merges);
    if (choices.browse_clicked) ask_for_book_file(app, dialogs);
    // A row clicked in this frame goes first; the dialog's answer is then not taken and the marker
    // stays for a later frame.
    if (!choices.pending_open_path) choices.pending_open_path = take_chosen_book_file(dialogs);
    if (choices.create_clicked) {
        app.account_wizard = new_account_wizard();
        app.account_wizard->known_books = list_books();
    }
    // Opened before the status line is drawn, so an error shows in this same frame.
    if (choices.pending_open_path) open_chosen_book(app, *choices.pending_open_path);
    space(12);
    if (!app.status_line.empty()) draw_status_line(app.status_line, palette.muted, palette.accent);
    draw_books_folder_row(palette.muted, services);
}

// The About section in its card; its two requests are acted on after
// drawing: a manual update check, or closing the window to restart into
// the installed update.
void draw_about_card(App& app, FrameContext& frame) {
    const ThemePalette& palette = palette_for();
    bool restart_request = false;
    bool check_request = false;
    draw_home_card(ImGui::GetContentRegionAvail().x, 0, [&] {
        const AboutSectionInput in{app.brand,
                                   app.update_job,
                                   app.installed_update,
                                   app.update_status,
                                   app.update_status_is_error,
                                   palette.muted,
                                   palette.good,
                                   palette.bad,
                                   app.about_contacts};
        draw_about_section(in, restart_request, check_request);
    });
    if (check_request) start_update_check(app, frame.repaint, true);
    if (restart_request) {
        // Set before the close is requested, and also when there is no window to close.
        app.restart_after_update = true;
        if (frame.window) frame.window->request_close();
    }
}

}  // namespace

// The card's height is known only after its content is laid out, yet its background must lie
// behind it. A draw slot is therefore reserved first, the body is drawn, and the slot is filled
// with the rectangle at the end. The whole card counts as one item, so SameLine and the layout
// after it work with the card's full size.
void draw_home_card(float width, float min_height, const std::function<void()>& body) {
    AnimContext ctx = ui_anim_context();
    const float progress = std::clamp(staggered_block_progress(ctx), 0.0f, 1.0f);
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    const float margin = 18 * ppp;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Fades what the body draws; the background colours are faded separately below, as shapes
    // added straight to the draw list do not take the style's alpha.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * progress);
    DrawSlot frame(list);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(min.x + margin, min.y + margin));
    ImGui::BeginGroup();
    {
        // Widgets that fill the width left (rows, wrapped text) stop at the
        // card's inner edge.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Saved and put back after the body, as whatever follows the card needs the window's own
        // limits; the min calls keep a wide card from widening them.
        const float work_max = window->WorkRect.Max.x;
        const float content_max = window->ContentRegionRect.Max.x;
        const float inner_max = min.x + width - margin;
        window->WorkRect.Max.x = std::min(work_max, inner_max);
        window->ContentRegionRect.Max.x = std::min(content_max, inner_max);
        body();
        window->WorkRect.Max.x = work_max;
        window->ContentRegionRect.Max.x = content_max;
    }
    ImGui::EndGroup();
    // The last item is the inner group. With its bottom 200 px under the card's top and a margin
    // of 18, the height is 218, unless min_height is larger.
    const float height = std::max(ImGui::GetItemRectMax().y - min.y + margin, min_height);
    const ImVec2 max(min.x + width, min.y + height);
    // Going back to the corner and placing a dummy of the full size makes the outer group cover
    // the margins and the minimum height.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(width, height));
    ImGui::EndGroup();
    frame.fill([&](ImDrawList* l) {
        l->AddRectFilled(min, max, fade_colour(palette.surface, progress), 10 * ppp);
        l->AddRect(min, max, fade_colour(palette.border, progress), 10 * ppp, 0, 1 * ppp);
    });
    frame.close();
    ImGui::PopStyleVar();
}

void draw_home_screen(App& app, FrameContext& frame, float stretch) {
    AnimContext ctx = ui_anim_context();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ShapeMark mark = mark_shapes(list);
    const std::string key = home_section_key(app.home_section);
    track_page_switch(ctx, section_anim_key(key));
    switch (app.home_section) {
        case HomeSection::Accounts:
            draw_accounts_section(app, frame.services, frame.file_dialogs.get());
            break;
        case HomeSection::Backup:
            draw_backup_section(app, frame);
            break;
        case HomeSection::About:
            draw_about_card(app, frame);
            break;
    }
    // The stretch is in points and is scaled to pixels here. It moves the shapes added since the
    // mark, which is why the mark is taken before the section draws.
    if (stretch != 0) translate_shapes_since(mark, ImVec2(0, stretch * pixels_per_point()));
}

void draw_home_panel(App& app, FrameContext& frame) {
    const std::string key = home_section_key(app.home_section);
    // The section's key goes into the id, so the scroll state of one section is kept apart from
    // another's.
    rubber_band_scroll_area(key, rubber_band_id(ImGui::GetID("home"), key),
                            [&](float stretch) { draw_home_screen(app, frame, stretch); });
    if (frame.file_dialogs) block_input_while_dialog_open(*frame.file_dialogs);
}

}  // namespace qm
