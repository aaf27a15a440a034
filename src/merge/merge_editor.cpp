/*
 * Changes and opens saved merges, which name their members by PAN rather than by book file. Tick
 * boxes alter only the MergeEditor in memory; save_edited_merge cleans its PANs, then reads the
 * merge list, changes it and writes it back, and split_saved_merge makes the same read, change and
 * write for a removal. Opening goes the other way: find_merge_sources turns PANs into book paths
 * and build_saved_merged_view passes them to merge_books. Names and PANs are masked before they
 * enter a label or status text built here.
 */
#include "merge/merge_editor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "merge/merged_view.h"
#include "money/pan.h"
#include "text/text.h"

namespace qm {

namespace fs = std::filesystem;

std::vector<NamedPan> books_with_pan(std::span<const BookListEntry> books) {
    std::vector<NamedPan> pairs;
    for (const BookListEntry& book : books) {
        if (!book.pan.empty()) pairs.push_back({book.name, to_upper_ascii(book.pan)});
    }
    return pairs;
}

std::string named_pan_label(const NamedPan& book) {
    return fmt::format("{}  ·  PAN {}", mask_pan_in_text(book.name, book.pan), mask_pan(book.pan));
}

std::string shown_merge_name(std::string_view name, std::span<const std::string> pans) {
    std::string shown(name);
    // Each pass masks the result of the one before, so a name holding two PANs loses both.
    for (const std::string& pan : pans) shown = mask_pan_in_text(shown, pan);
    return shown;
}

// The pointer refers into the caller's books, so it is good only while their storage stays in
// place.
const NamedPan* book_of_pan(std::span<const NamedPan> books, std::string_view pan) {
    for (const NamedPan& book : books) {
        if (iequals_ascii(book.pan, pan)) return &book;
    }
    return nullptr;
}

bool editor_has_pan(const MergeEditor& editor, std::string_view pan) {
    return std::ranges::any_of(editor.pans,
                               [&](const std::string& held) { return iequals_ascii(held, pan); });
}

void tick_book_pan(MergeEditor& editor, std::string_view pan, bool ticked) {
    if (ticked) {
        // Ticking does not look for an equal entry; repeats stay in the editor until
        // save_edited_merge drops them.
        editor.pans.push_back(to_upper_ascii(pan));
        return;
    }
    std::erase_if(editor.pans, [&](const std::string& held) { return iequals_ascii(held, pan); });
}

void untick_absent_pan(MergeEditor& editor, std::string_view pan) {
    const std::string gone(pan);  // pan may be one of the entries erased
    std::erase(editor.pans, gone);
}

std::vector<std::string> pans_without_book(const MergeEditor& editor,
                                           std::span<const NamedPan> books) {
    std::vector<std::string> absent;
    for (const std::string& pan : editor.pans) {
        if (!book_of_pan(books, pan)) absent.push_back(pan);
    }
    return absent;
}

std::optional<std::string> next_trimmed_piece(std::span<const std::string>& rest) {
    while (!rest.empty()) {
        const std::string_view piece = trim(rest.front());
        // The span moves on before the blank test, so blank entries are used up too: " ab ", " ",
        // "cd" gives AB, then CD, then none.
        rest = rest.subspan(1);
        if (!piece.empty()) return to_upper_ascii(piece);
    }
    return std::nullopt;
}

std::string unreadable_merges_text(std::string_view reason) {
    return fmt::format("merges.json cannot be read ({}); nothing was changed", reason);
}

Result<std::string> save_edited_merge(const MergeEditor& editor, const fs::path& path) {
    const std::string name(trim(editor.name));
    if (name.empty()) return std::unexpected(std::string("give the merge a name"));

    std::vector<std::string> pans;
    std::span<const std::string> rest(editor.pans);
    while (auto pan = next_trimmed_piece(rest)) pans.push_back(std::move(*pan));
    // std::unique drops only neighbouring repeats, so the sort must come first. B, A, B becomes A,
    // B and passes the count below; "A" and "a " become one A and are refused.
    std::ranges::sort(pans);
    pans.erase(std::unique(pans.begin(), pans.end()), pans.end());
    if (pans.size() < 2) return std::unexpected(std::string("choose two or more PANs to merge"));

    auto list = read_merge_list_to_change(path);
    if (!list) return std::unexpected(unreadable_merges_text(list.error()));
    // False for every entry when a new merge is being made, so any equal name is a clash. An
    // edited merge may keep its own name or change just its letter case.
    auto is_edited = [&](const MergeEntry& entry) {
        return editor.editing && eq_trimmed_ignore_case(entry.name, *editor.editing);
    };
    for (const MergeEntry& entry : *list) {
        if (eq_trimmed_ignore_case(entry.name, name) && !is_edited(entry)) {
            return std::unexpected(
                fmt::format("there is already a merge named {}", shown_merge_name(name, pans)));
        }
    }
    // The PANs are moved out here, after the loop above has finished using them to mask its error
    // text.
    MergeEntry saved{name, std::move(pans)};
    const auto edited = std::ranges::find_if(*list, is_edited);
    if (edited != list->end()) {
        *edited = std::move(saved);
    } else {
        list->push_back(std::move(saved));
    }
    if (Status written = save_merge_list(path, *list); !written) {
        return std::unexpected(written.error());
    }
    return name;
}

std::string split_saved_merge(const fs::path& path, std::string_view name,
                              const std::optional<std::string>& pan) {
    auto list = read_merge_list_to_change(path);
    if (!list) return unreadable_merges_text(list.error());
    // The PANs masked inside the name are the merge's own, as the card shows it.
    std::vector<std::string> name_pans;
    if (pan) name_pans.push_back(*pan);
    const auto found =
        std::ranges::find_if(*list, [&](const MergeEntry& entry) { return entry.name == name; });
    if (found != list->end()) {
        // Copied before the PANs are erased below; otherwise the status line could show a removed
        // PAN inside the name.
        name_pans.insert(name_pans.end(), found->pans.begin(), found->pans.end());
        if (pan) {
            std::erase_if(found->pans,
                          [&](const std::string& held) { return iequals_ascii(held, *pan); });
        } else {
            found->pans.clear();
        }
        // Splitting one PAN from three leaves a merge of two; from two it leaves one, so the entry
        // goes. A whole split has cleared the list and ends here as well.
        if (found->pans.size() < 2) list->erase(found);
        if (Status written = save_merge_list(path, *list); !written) return written.error();
    }
    const std::string shown = shown_merge_name(name, name_pans);
    if (!pan) return fmt::format("{} split; its accounts are unchanged", shown);
    return fmt::format("PAN {} split out of {}", mask_pan(*pan), shown);
}

MergeSources find_merge_sources(const MergeEntry& entry, std::span<const BookListEntry> books) {
    MergeSources sources;
    for (const std::string& pan : entry.pans) {
        const auto book = std::ranges::find_if(books, [&](const BookListEntry& b) {
            // Without the empty test, a blank PAN in an entry would match the first book that has
            // none.
            return !b.pan.empty() && iequals_ascii(b.pan, pan);
        });
        if (book != books.end()) {
            sources.paths.push_back(book->path);
        } else {
            sources.left_out.push_back(
                fmt::format("PAN {} (no account on this computer)", mask_pan(pan)));
        }
    }
    return sources;
}

Result<BuiltMergedView> build_saved_merged_view(const MergeEntry& entry,
                                                std::span<const BookListEntry> books) {
    MergeSources sources = find_merge_sources(entry, books);
    // This masked name is also the one given to the built view, not just to the error texts.
    const std::string name = shown_merge_name(entry.name, entry.pans);
    if (sources.paths.size() < 2) {
        return std::unexpected(
            fmt::format("{}: fewer than two of its PANs can be opened; left out: {}", name,
                        fmt::join(sources.left_out, ", ")));
    }
    // The order of paths matters: merge_books numbers members by it, and the first member supplies
    // tables such as charge_rates.
    auto book = merge_books(name, sources.paths);
    if (!book) return std::unexpected(fmt::format("{}: {}", name, book.error()));
    // A view can be built with PANs missing: three PANs with two books found still open, and
    // left_out names the third.
    return BuiltMergedView{std::move(*book), std::move(sources.left_out)};
}

}  // namespace qm
