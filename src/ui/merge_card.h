// The home screen's merged views: their rows in the "Open an account" card,
// the "Merged accounts" card with its editor and one row per saved merge
// and per PAN, and the card's choices applied after it is drawn (new, edit,
// cancel or save, split, open). The changes to merges.json and the lookup
// of a merge's books are in merge/merge_editor.h; this file draws and acts.
// Every PAN shown is masked, also inside the names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app.h"

namespace qm {

// What the Accounts section knows of merges in one frame, and the choices
// its widgets make.
struct MergeCardChoices {
    std::vector<MergeEntry> merges_now;     // the App's list as read, copied
    std::vector<NamedPan> books_with_pan;   // from this frame's book listing
    std::optional<MergeEntry> picked_view;  // a row of the account files card
    bool new_clicked = false;
    bool cancel_clicked = false;
    bool save_clicked = false;
    std::optional<MergeEntry> edit_request;
    std::optional<MergeEntry> open_request;
    // (merge name, PAN): no PAN for "Split all".
    std::optional<std::pair<std::string, std::optional<std::string>>> split_request;
};

// The App's merge list, read from merges.json first when it has none.
std::vector<MergeEntry> merges_for_frame(App& app);

// One navigation row per saved merge, with its "Merged" badge; a click
// picks the merge.
void draw_merged_view_rows(std::span<const MergeEntry> merges_now,
                           std::optional<MergeEntry>& picked_view);

// The merge card's content: its head, the editor when open, and each saved
// merge with its PANs.
void draw_merge_card(std::optional<MergeEditor>& editor, MergeCardChoices& choices);

// Applies the card's choices in order: new, edit, cancel or save, split,
// open. Save and split put merge_list to none so that the file is read
// again on the next frame.
void apply_merge_actions(App& app, const MergeCardChoices& choices);

// Opens the merge's books, found by PAN among list_books(), as one merged
// view and installs it; every outcome is told in the status line.
void open_merged_view(App& app, const MergeEntry& entry);

}  // namespace qm
