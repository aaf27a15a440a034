/*
 * Shows a one-field card for the book held in app.pan_prompt and settles what becomes of that
 * book. A frame draws the card, notes the pressed button in a choice and then acts on it.
 * Cancelling destroys the prompt together with its book; saving checks the PAN, stores it in the
 * book and hands the book on.
 */
#include "ui/pages/pan_prompt.h"

#include <algorithm>

#include "anim/anim.h"
#include "db/book_settings.h"
#include "money/pan.h"
#include "text/text.h"
#include "ui/card.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {

namespace {

constexpr const char* SAVE_LABEL = "Save PAN and open";

}  // namespace

void draw_pan_prompt_body(PanPrompt& prompt, PanPromptChoice& choice) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    {
        ScopedFont font(FontFamily::Semibold, 17);
        label_text(mask_pan_in_text(prompt.book.name, prompt.book.pan));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, palette.muted);
    wrapped_text(
        "This account has no PAN yet. Enter the PAN of the person or firm whose books these are.");
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 8 * ppp));
    text_field("pan", prompt.typed_pan, "ABCPE1234F", 200, 10, ImGuiInputTextFlags_CharsUppercase);
    prompt.typed_pan = to_upper_ascii(prompt.typed_pan);
    ImGui::Dummy(ImVec2(0, 10 * ppp));
    if (primary_button(SAVE_LABEL)) choice.save = true;
    ImGui::SameLine();
    if (press_button("Cancel")) choice.cancel = true;
    ImGui::Dummy(ImVec2(0, 8 * ppp));
    if (!prompt.error.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, palette.bad);
        label_text(prompt.error);
        ImGui::PopStyleColor();
    }
}

void draw_pan_prompt_window(PanPrompt& prompt, PanPromptChoice& choice) {
    const float ppp = pixels_per_point();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float column = std::min(avail, 560 * ppp);
    ImGui::Dummy(ImVec2(0, 40 * ppp));
    // Centres the column: with 1000 pixels available and a column of 560 it starts 220 pixels in.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - column) / 2);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(column);
    ImGui::Dummy(ImVec2(column, 0));
    AnimContext anim = ui_anim_context();
    const float opacity = staggered_block_progress(anim);
    draw_card("pan_prompt", opacity, [&](float) { draw_pan_prompt_body(prompt, choice); });
    ImGui::PopItemWidth();
    ImGui::EndGroup();
}

void act_on_pan_prompt(App& app, const PanPromptChoice& choice) {
    if (!app.pan_prompt) return;
    // Looked at first, so Cancel wins if both flags are set.
    if (choice.cancel) {
        app.pan_prompt.reset();
        return;
    }
    if (!choice.save) return;
    // Moved out so that app.pan_prompt is already empty when the book is adopted. The refusals
    // below must move it back, or the book would be dropped with this local.
    PanPrompt prompt = std::move(*app.pan_prompt);
    app.pan_prompt.reset();
    const std::string pan(trim(prompt.typed_pan));
    if (!is_valid_pan(pan)) {
        prompt.error = "Enter a valid PAN (e.g. ABCPE1234F)";
        app.pan_prompt = std::move(prompt);
        return;
    }
    // Stored before the book is adopted, so a failed write returns to the prompt with the typed
    // text still there.
    if (const Status stored = set_book_pan(prompt.book, pan); !stored) {
        prompt.error = stored.error();
        app.pan_prompt = std::move(prompt);
        return;
    }
    adopt_opened_book(app, std::move(prompt.book));
}

void show_pan_prompt(App& app) {
    if (!app.pan_prompt) return;
    PanPromptChoice choice;
    draw_pan_prompt_window(*app.pan_prompt, choice);
    // Runs after the drawing, which works on a reference to the prompt that this call may destroy.
    act_on_pan_prompt(app, choice);
}

}  // namespace qm
