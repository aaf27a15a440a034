/*
 * Offers a button for importing broker files, or the progress of an import that is running. In
 * each frame import_files_card reads the App into a small value, the body draws from it and only
 * notes a press, and act_on_import_files then records the request in the App.
 */
#include "ui/pages/import_files_card.h"

#include <imgui.h>

#include "anim/anim.h"
#include "app_import.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

void space(float points) { ImGui::Dummy(ImVec2(0, points * pixels_per_point())); }

}  // namespace

ImportFilesCard import_files_card(const App& app) {
    ImportFilesCard card;
    card.shown = app.book && app.book->merged_sources.empty();
    // Left empty in a hidden card, so progress is never reported without a book.
    if (card.shown) card.running = file_import_progress_text(app);
    return card;
}

void act_on_import_files(App& app, bool pressed) {
    if (!pressed || !app.book || !app.book->merged_sources.empty()) return;
    // A press while a job is at work is dropped, so no second import is requested on top of it.
    if (app.files_in_hand.job) return;
    app.files_in_hand.requested = true;
}

void draw_import_files_body(const ImportFilesCard& card, bool& pressed) {
    {
        ScopedFont font(FontFamily::Semibold, 15);
        label_text("Files you already have");
    }
    muted_card_note(
        "Contract notes (PDF), trade books and funds ledgers (CSV, JSON, XLSX) as your broker "
        "sent them.");
    space(8);
    if (card.running) {
        draw_spinner(14);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        label_text(*card.running);
    } else if (primary_button("Import files…").clicked) {
        // Only ever set to true, so the caller has to start it as false.
        pressed = true;
    }
}

void draw_import_files_card(App& app) {
    const ImportFilesCard card = import_files_card(app);
    if (!card.shown) return;
    space(12);
    AnimContext anim = ui_anim_context();
    bool pressed = false;
    draw_card("files_in_hand", staggered_block_progress(anim),
              [&](float) { draw_import_files_body(card, pressed); });
    act_on_import_files(app, pressed);
}

}  // namespace qm
