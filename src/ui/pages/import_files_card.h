// The Import page's card for broker files the user already has: a heading,
// what kinds of file it takes and "Import files…", or, while the files are
// being imported on their worker, a spinner and "Importing {} of {}…". A
// merged view shows no card.
//
// The pure part (import_files_card, act_on_import_files) works on the App;
// the draw pieces only draw and report the press.
#pragma once

#include <optional>
#include <string>

#include "app.h"

namespace qm {

// What the card shows.
struct ImportFilesCard {
    bool shown = false;                  // an ordinary open book
    std::optional<std::string> running;  // "Importing {} of {}…" while the job runs
};

ImportFilesCard import_files_card(const App& app);

// After the card: a press asks the frame update for the open dialog.
void act_on_import_files(App& app, bool pressed);

// Draw pieces: the card's body, and the card itself
// (12 points below what came before it, the next card of the page's
// entrance), which acts on the press.
void draw_import_files_body(const ImportFilesCard& card, bool& pressed);
void draw_import_files_card(App& app);

}  // namespace qm
