// The home screen's changes to the saved merges, apart from drawing: the
// editor's state and its tick boxes, saving what it holds, splitting a PAN
// or a whole merge off, and finding the books a merge is opened from.
//
// Save and split read merges.json again and change what it holds now, not
// the list last shown, so an entry added to the file in between survives.
// Neither writes when the file exists but cannot be read: writing the list
// back would put an empty list over every merge it holds.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/book.h"
#include "db/book_files.h"
#include "merge/saved_merges.h"
#include "result.h"

namespace qm {

// The open editor of the merge card.
struct MergeEditor {
    std::string name;               // as typed
    std::vector<std::string> pans;  // ticked, in the order ticked
    std::string error;              // of the last save; empty when none
    // The saved name of the merge being edited; none for a new one.
    std::optional<std::string> editing;
};

// A book the user can merge: its name and its PAN in upper case.
struct NamedPan {
    std::string name;
    std::string pan;
    bool operator==(const NamedPan&) const = default;
};

// One pair per book with a non-empty PAN, in the books' order.
std::vector<NamedPan> books_with_pan(std::span<const BookListEntry> books);

// "{name}  ·  PAN {pan}" with the name masked by its PAN and the PAN masked.
std::string named_pan_label(const NamedPan& book);

// The merge's name as shown: every one of its PANs masked inside it.
std::string shown_merge_name(std::string_view name, std::span<const std::string> pans);

// The first book whose PAN equals pan (ASCII letters without case); none.
const NamedPan* book_of_pan(std::span<const NamedPan> books, std::string_view pan);

// Whether the editor's PANs hold pan (ASCII letters without case).
bool editor_has_pan(const MergeEditor& editor, std::string_view pan);
// Ticking a book's box appends its PAN in upper case; unticking removes
// every entry equal to it without regard to ASCII case.
void tick_book_pan(MergeEditor& editor, std::string_view pan, bool ticked);
// Unticking a PAN no book here has removes every byte-for-byte equal entry.
void untick_absent_pan(MergeEditor& editor, std::string_view pan);
// The editor's PANs (in its order, repeats kept) that match no book.
std::vector<std::string> pans_without_book(const MergeEditor& editor,
                                           std::span<const NamedPan> books);

// The next text of rest, trimmed and in upper case, skipping those empty
// after trimming; rest loses what was read. None at the end.
std::optional<std::string> next_trimmed_piece(std::span<const std::string>& rest);

// "merges.json cannot be read ({reason}); nothing was changed".
std::string unreadable_merges_text(std::string_view reason);

// Saves the editor's merge into the file at path: the name trimmed ("give
// the merge a name"), the PANs trimmed, upper-cased, sorted and once each
// ("choose two or more PANs to merge"), the name unused by any other merge
// of the file as it is now ("there is already a merge named {}"), then an
// edited merge replaced in place (appended when it is gone) or a new one
// appended. Gives the saved name, or the error the editor shows (a write's
// error text, or unreadable_merges_text when the file cannot be read).
Result<std::string> save_edited_merge(const MergeEditor& editor, const std::filesystem::path& path);

// Splits the PAN (or, without one, every PAN) off the first merge of the
// file named name byte for byte; a merge left with fewer than two PANs is
// removed. Gives the status line: "{} split; its accounts are unchanged",
// "PAN {} split out of {}" (PAN masked), also when no merge had that name
// (then nothing is written), or the write's error text, or
// unreadable_merges_text when the file cannot be read (nothing written).
std::string split_saved_merge(const std::filesystem::path& path, std::string_view name,
                              const std::optional<std::string>& pan);

// The book files a merge is opened from, and what is left out.
struct MergeSources {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> left_out;  // "PAN {} (no account on this computer)"
};

// For each PAN of the entry in saved order, the first book whose PAN
// equals it (ASCII letters without case).
MergeSources find_merge_sources(const MergeEntry& entry, std::span<const BookListEntry> books);

// A built merged view and the notes on the PANs left out of it.
struct BuiltMergedView {
    Book book;
    std::vector<std::string> left_out;
};

// Builds the merged view of the entry from the books found for it with
// merge_books. Fails with the status line: "{}: fewer than two of its
// PANs can be opened; left out: {}" or "{}: {}" with merge_books' error.
Result<BuiltMergedView> build_saved_merged_view(const MergeEntry& entry,
                                                std::span<const BookListEntry> books);

}  // namespace qm
