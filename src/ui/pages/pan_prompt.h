// The PAN prompt: a just-opened book without a PAN waits here, drawn alone
// in the window, until the user gives its PAN (the book is then installed)
// or cancels (the book is closed unopened and nothing is written).
#pragma once

#include "app.h"

namespace qm {

// What the prompt's buttons asked for in one frame.
struct PanPromptChoice {
    bool save = false;
    bool cancel = false;
};

// The prompt's column and card.
void draw_pan_prompt_window(PanPrompt& prompt, PanPromptChoice& choice);
// The card's contents: the book's name (PAN masked), the explanation, the
// PAN field (kept upper case, at most 10 characters), the buttons and the
// error.
void draw_pan_prompt_body(PanPrompt& prompt, PanPromptChoice& choice);

// Acts on the choice: Cancel drops the prompt; Save stores the trimmed PAN
// when it is valid and hands the book to adopt_opened_book, else puts the
// prompt back with the error.
void act_on_pan_prompt(App& app, const PanPromptChoice& choice);

// Draws the prompt held by the App and acts on its buttons.
void show_pan_prompt(App& app);

}  // namespace qm
