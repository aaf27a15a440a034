/*
 * Exercises merged views on the home screen: how a view over two or more PANs is created, edited,
 * split, opened and drawn. Some tests draw the whole app through MergeFrames and click widgets
 * found by label; others call the save, split and open functions directly. Both kinds meet in the
 * merges file of a temporary data folder, which must be set up before books or merges are written.
 * Changes made on disk between frames show up in a later frame, so a test draws again before it
 * looks or clicks.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "anim/anim.h"
#include "app.h"
#include "frame_update.h"
#include "merge/merge_editor.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/merge_card.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// These sort as Asha, Meera, Ravi (ABCPA, ABCPM, ABCPR). The lists expected after a save from the
// editor rely on that order.
constexpr const char* PAN_ASHA = "ABCPA1234F";
constexpr const char* PAN_RAVI = "ABCPR5678K";
constexpr const char* PAN_MEERA = "ABCPM4321L";
// A row's label as it is drawn: the book's name and the PAN with its four digits masked, so
// ABCPA1234F shows as ABCPAXXXXF. The lookups work only when the book was made with exactly this
// name and PAN.
constexpr const char* ASHA_LABEL = "Asha Rao  ·  PAN ABCPAXXXXF";
constexpr const char* RAVI_LABEL = "Ravi Rao  ·  PAN ABCPRXXXXK";

// The home screen in its own data folder, tall enough to show the merge
// card whole.
struct MergeFrames {
    // Declared first, so the folder is there before the UI and the app are built and is removed
    // after they are destroyed.
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    FrameContext ctx;

    MergeFrames() {
        app.title_refresh = false;
        ui.set_display_size(1280, 1800);
    }
    // The callable holds a pointer to this struct, so it must not outlive it or be kept across a
    // move.
    std::function<void()> draw() {
        return [this] { update_app(app, ctx); };
    }
    // Draws n frames that each advance the clock by step seconds. The default is one sixtieth;
    // tests of delays and fades pass longer steps instead of drawing many frames.
    void frames(int n = 1, double step = 1.0 / 60) {
        for (int i = 0; i < n; ++i) ui.frame(draw(), step);
    }
    bool shows(std::string_view label) const { return ui.find(label).has_value(); }
    // Counts exact matches of the whole label, so "Open" does not count a longer text that
    // contains it.
    size_t count(std::string_view label) const {
        return static_cast<size_t>(std::ranges::count_if(
            ui.items(), [&](const LoggedItem& item) { return item.label == label; }));
    }
    // Presses and releases the pointer over the nth item of that label, and
    // draws the frame after the one that acted on the click.
    void click(std::string_view label, size_t nth = 0) {
        std::vector<LoggedItem> found;
        for (const LoggedItem& item : ui.items()) {
            if (item.label == label) found.push_back(item);
        }
        // A failed ASSERT here leaves this helper but not the test that called it, which then goes
        // on without the click having happened.
        ASSERT_LT(nth, found.size()) << label;
        const LoggedItem& item = found[nth];
        // Aims at the middle of the item's rectangle as it was last drawn: edges at 100 and 180
        // give x = 140. The layout must therefore be up to date, which is why tests draw frames
        // before clicking.
        ui.move_pointer((item.min_x + item.max_x) / 2, (item.min_y + item.max_y) / 2);
        // Press and release go into separate frames because a button acts on the release after it
        // has seen the press. Both fed before one frame would not be the same gesture.
        ui.press_pointer(true);
        frames();
        ui.press_pointer(false);
        frames(2);
    }
    // Ticks a box of the editor: the book list above has a row of the same label.
    void tick(std::string_view label) { click(label, 1); }
    // Rests the pointer on the nth item of that label for a frame.
    void hover(std::string_view label, size_t nth = 0) {
        std::vector<LoggedItem> found;
        for (const LoggedItem& item : ui.items()) {
            if (item.label == label) found.push_back(item);
        }
        // As in click, a failure returns to the test without the pointer having moved.
        ASSERT_LT(nth, found.size()) << label;
        ui.move_pointer((found[nth].min_x + found[nth].max_x) / 2,
                        (found[nth].min_y + found[nth].max_y) / 2);
        frames(2, 1.0);  // past the tooltip's delay
    }
};

// The Book from make_book is a temporary that ends with this statement, so the caller is left with
// the path and no open Book.
fs::path make_holder(const char* name, const char* pan) {
    return test::make_book(test::book_request(name, false, pan)).path;
}

// Puts the list on disk without going through the editor, so none of the editor's trimming,
// sorting or name checks apply. Tests also use it to play another program changing the file.
void write_merges(const std::vector<MergeEntry>& merges) {
    ASSERT_TRUE(save_merge_list(merges_file_path(), merges));
}

TEST(MergedViewsHome, TheCardAsksForTwoBooksWithAPanBeforeItOffersANewMerge) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    f.frames(2);
    EXPECT_TRUE(f.shows("Merged accounts"));
    EXPECT_TRUE(f.shows("Merging needs two or more accounts with a PAN."));
    EXPECT_FALSE(f.shows("New merge…"));

    // A book without a PAN does not count.
    {
        // The book is made with a PAN of its own, which is then blanked in the database. Were it
        // still counted, there would be two PANs and "New merge…" would appear. The block ends the
        // Book before the next frame is drawn.
        Book book = test::make_book(test::book_request("No Pan", false, "ABCPN1111Q"));
        test::run_sql(book.db, "UPDATE meta SET value='' WHERE key='pan'");
    }
    f.frames();
    EXPECT_FALSE(f.shows("New merge…"));

    make_holder("Ravi Rao", PAN_RAVI);
    f.frames();
    EXPECT_FALSE(f.shows("Merging needs two or more accounts with a PAN."));
    f.click("New merge…");
    // An ASSERT, since the next line reads through the optional.
    ASSERT_TRUE(f.app.merge_editor);
    EXPECT_FALSE(f.app.merge_editor->editing);
    for (const char* label : {"Name", "Accounts to merge", ASHA_LABEL, RAVI_LABEL, "Create merge",
                              "Cancel", "0 selected"}) {
        EXPECT_TRUE(f.shows(label)) << label;
    }
    EXPECT_FALSE(f.shows("New merge…")) << "not while the editor is open";
    f.click("Cancel");
    EXPECT_FALSE(f.app.merge_editor);
    EXPECT_TRUE(f.shows("New merge…"));
}

// The editor's selection is a list of PANs, not of books, so two books of one PAN share a single
// entry and their boxes change together.
TEST(MergedViewsHome, TwoBooksOfOnePanTickTogetherAndCountAsOne) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Asha old file", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    f.frames(2);
    f.click("New merge…");
    const char* old_label = "Asha old file  ·  PAN ABCPAXXXXF";
    f.tick(ASHA_LABEL);
    EXPECT_EQ(f.app.merge_editor->pans, std::vector<std::string>{PAN_ASHA});
    EXPECT_TRUE(f.shows("1 selected"));
    // The other book's box is ticked too: clicking it unticks the PAN.
    f.tick(old_label);
    EXPECT_TRUE(f.app.merge_editor->pans.empty());
    f.tick(old_label);

    // The name is set straight on the editor's state rather than typed into the field. The name is
    // valid here, so the refusal that follows comes from having one PAN.
    f.app.merge_editor->name = "Family";
    f.click("Create merge");
    EXPECT_TRUE(f.shows("choose two or more PANs to merge"));
    ASSERT_TRUE(f.app.merge_editor) << "the editor stays open with what was typed";
    EXPECT_EQ(f.app.merge_editor->name, "Family");
    // A refused save must not even create the file.
    EXPECT_FALSE(fs::exists(merges_file_path()));

    // Now two PANs are ticked, so the blank name is the one thing left to refuse.
    f.app.merge_editor->name = "  ";
    f.tick(RAVI_LABEL);
    f.click("Create merge");
    EXPECT_EQ(f.app.merge_editor->error, "give the merge a name");

    // The surrounding spaces are trimmed before saving: both the status line and the file get
    // "Family".
    f.app.merge_editor->name = " Family ";
    f.click("Create merge");
    EXPECT_FALSE(f.app.merge_editor);
    EXPECT_EQ(f.app.status_line, "Merge Family saved");
    EXPECT_EQ(load_merge_list(merges_file_path()),
              (std::vector<MergeEntry>{{"Family", {PAN_ASHA, PAN_RAVI}}}));
    // The file is read again: the view is listed in both cards.
    f.frames();
    EXPECT_TRUE(f.shows("Family  ·  2 PANs"));
    EXPECT_TRUE(f.shows("Family"));
    EXPECT_TRUE(f.shows("2 PANs"));
    EXPECT_EQ(f.count("Open"), 1u);
    EXPECT_EQ(f.count(ASHA_LABEL), 2u) << "one row under the view, one in the book list";
}

// Calls save_edited_merge without any UI. Each case sets up a file, saves one editor and compares
// both the returned result and the list then on disk.
TEST(MergedViewsHome, SavingTrimsSortsAndChecksTheNameAgainstTheFileAsItIsNow) {
    test::TempDataFolder data;
    const fs::path path = merges_file_path();
    const MergeEntry family{"Family", {PAN_ASHA, PAN_RAVI}};
    const MergeEntry others{"Others", {PAN_MEERA, PAN_RAVI}};
    struct Case {
        const char* label;
        std::optional<std::string> file;  // none: no file
        // Filled in the order name, PANs, error, merge being edited. With no last value it is a
        // new merge; otherwise that value names the entry to replace.
        MergeEditor editor;
        // The trimmed name when the save succeeds, or the message for the editor when it is
        // refused.
        Result<std::string> wanted;
        std::vector<MergeEntry> after;  // the file afterwards
    };
    // Family comes before Others, so an edit of Family that was appended rather than replaced in
    // place would change the order and fail.
    const std::string two = merge_list_text(std::vector<MergeEntry>{family, others});
    // In the first case the five entries are trimmed and upper-cased, the two blanks dropped and
    // the repeated ABCPA1234F kept once, leaving ABCPA1234F and ABCPR5678K in sorted order. Names
    // clash regardless of case, but an edit does not clash with the entry it replaces: "family"
    // may replace "Family", while a new "FAMILY" is refused. In the last case the view added by
    // hand keeps its unsorted PANs, because just the edited entry is tidied.
    const std::vector<Case> cases = {
        {"trimmed, upper case, sorted, once each",
         std::nullopt,
         {" Family ", {" abcpr5678k", "ABCPA1234F ", "", "abcpa1234f", "  "}, "", std::nullopt},
         "Family",
         {{"Family", {PAN_ASHA, PAN_RAVI}}}},
        {"empty name",
         std::nullopt,
         {" \t", {PAN_ASHA, PAN_RAVI}, "", std::nullopt},
         std::unexpected(std::string("give the merge a name")),
         {}},
        {"one PAN twice",
         std::nullopt,
         {"Family", {PAN_ASHA, "abcpa1234f"}, "", std::nullopt},
         std::unexpected(std::string("choose two or more PANs to merge")),
         {}},
        {"edit saved under another case replaces in place",
         two,
         {"family", {PAN_MEERA, PAN_ASHA, PAN_RAVI}, "", "Family"},
         "family",
         {{"family", {PAN_ASHA, PAN_MEERA, PAN_RAVI}}, others}},
        {"a new merge of a used name",
         two,
         {"FAMILY", {PAN_MEERA, PAN_ASHA}, "", std::nullopt},
         std::unexpected(std::string("there is already a merge named FAMILY")),
         {family, others}},
        {"an edit renamed to another merge's name",
         two,
         {" others", {PAN_MEERA, PAN_ASHA}, "", "Family"},
         std::unexpected(std::string("there is already a merge named others")),
         {family, others}},
        {"an edited merge removed meanwhile is appended",
         merge_list_text(std::vector<MergeEntry>{others}),
         {"Family", {PAN_ASHA, PAN_RAVI}, "", "Family"},
         "Family",
         {others, family}},
        {"a view added by hand survives",
         R"([{"name": "By hand", "pans": ["ABCPM4321L", "ABCPA1234F"]}])",
         {"Family", {PAN_RAVI, PAN_ASHA}, "", std::nullopt},
         "Family",
         {{"By hand", {PAN_MEERA, PAN_ASHA}}, family}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left; removing a file that is not there is no error. Cases
        // with no file text thus start without a file.
        fs::remove(path);
        if (c.file) test::write_file(path, *c.file);
        EXPECT_EQ(save_edited_merge(c.editor, path), c.wanted);
        EXPECT_EQ(load_merge_list(path), c.after);
    }
}

TEST(MergedViewsHome, ADamagedMergesFileIsNeverWrittenOver) {
    test::TempDataFolder data;
    const fs::path path = merges_file_path();
    // Cut to its first half below, this is no longer complete JSON. The reported byte counts from
    // 1 and is the first one missing: after n / 2 bytes it is n / 2 + 1.
    const std::string whole = merge_list_text(std::vector<MergeEntry>{
        {"Family", {PAN_ASHA, PAN_RAVI, PAN_MEERA}}, {"Pair", {PAN_ASHA, PAN_RAVI}}});
    struct Case {
        const char* label;
        std::string text;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"truncated", whole.substr(0, whole.size() / 2),
         fmt::format("not valid JSON at byte {}", whole.size() / 2 + 1)},
        {"not an array", R"({"name": "Family", "pans": ["ABCPA1234F", "ABCPR5678K"]})",
         "not a JSON array"},
        {"empty", "", "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::write_file(path, c.text);
        const std::string refused = unreadable_merges_text(c.reason);
        EXPECT_EQ(refused,
                  fmt::format("merges.json cannot be read ({}); nothing was changed", c.reason));
        // Valid in itself, with a name and two PANs, so a refusal can come from nothing but the
        // file.
        const MergeEditor editor{"Other", {PAN_ASHA, PAN_MEERA}, "", std::nullopt};
        EXPECT_EQ(save_edited_merge(editor, path), std::unexpected(refused));
        // split_saved_merge returns its refusal as the same plain string it uses for success, so
        // the text is what tells them apart. Both splitting everything and taking out one PAN are
        // tried.
        EXPECT_EQ(split_saved_merge(path, "Family", std::nullopt), refused);
        EXPECT_EQ(split_saved_merge(path, "Family", PAN_RAVI), refused);
        // Compared as raw text: the damaged content must survive byte for byte, so that it can
        // still be repaired by hand.
        EXPECT_EQ(test::read_file(path), c.text);
        // Loading gives an empty list for a damaged file just as for a missing one. A save that
        // built on this list alone would replace the user's merges with the new one, so saving and
        // splitting must tell the two apart.
        EXPECT_TRUE(load_merge_list(path).empty()) << "still shown as no merges";
    }
    // A missing file is an empty list to add to.
    fs::remove(path);
    EXPECT_EQ(save_edited_merge({"Pair", {PAN_ASHA, PAN_RAVI}, "", std::nullopt}, path), "Pair");
}

TEST(MergedViewsHome, TheEditorShowsTheDamagedFileError) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    // Breaks off inside a PAN after 36 bytes, hence the error at byte 37 below.
    const std::string truncated = R"([{"name": "Family", "pans": ["ABCPA1)";
    test::write_file(merges_file_path(), truncated);
    f.frames(2);
    f.click("New merge…");
    f.tick(ASHA_LABEL);
    f.tick(RAVI_LABEL);
    f.app.merge_editor->name = "Pair";
    f.click("Create merge");
    const std::string error =
        "merges.json cannot be read (not valid JSON at byte 37); nothing was changed";
    EXPECT_TRUE(f.shows(error));
    // The editor stays open with the error, so the name and the ticks are not lost.
    ASSERT_TRUE(f.app.merge_editor);
    EXPECT_EQ(f.app.merge_editor->error, error);
    EXPECT_EQ(test::read_file(merges_file_path()), truncated);
}

TEST(MergedViewsHome, SplittingReadsTheFileAgainAndRemovesWhatIsNoMerge) {
    test::TempDataFolder data;
    const fs::path path = merges_file_path();
    const MergeEntry three{"Family", {PAN_ASHA, PAN_RAVI, PAN_MEERA}};
    const MergeEntry pair{"Pair", {PAN_ASHA, PAN_RAVI}};
    struct Case {
        const char* label;
        std::vector<MergeEntry> before;
        const char* name;
        // The PAN to take out, or none to dissolve the whole merge.
        std::optional<std::string> pan;
        const char* wanted;
        std::vector<MergeEntry> after;
    };
    // Taking one PAN from three leaves two, and the merge stays; from two it leaves one, so the
    // entry goes away. PANs match regardless of case, and the message masks the PAN as it was
    // passed: abcpr5678k becomes abcprXXXXk. Merge names must match exactly, unlike the clash
    // check when saving, so "family" leaves "Family" alone yet returns the usual message.
    const std::vector<Case> cases = {
        {"out of three",
         {three, pair},
         "Family",
         "abcpr5678k",
         "PAN abcprXXXXk split out of Family",
         {{"Family", {PAN_ASHA, PAN_MEERA}}, pair}},
        {"out of two",
         {three, pair},
         "Pair",
         PAN_RAVI,
         "PAN ABCPRXXXXK split out of Pair",
         {three}},
        {"all",
         {three, pair},
         "Family",
         std::nullopt,
         "Family split; its accounts are unchanged",
         {pair}},
        {"the name compared byte for byte",
         {three},
         "family",
         std::nullopt,
         "family split; its accounts are unchanged",
         {three}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_merges(c.before);
        EXPECT_EQ(split_saved_merge(path, c.name, c.pan), c.wanted);
        EXPECT_EQ(load_merge_list(path), c.after);
    }
    // No merge of that name: nothing is written.
    const std::string by_hand = R"([ {"name": "Family", "pans": ["ABCPA1234F", "ABCPR5678K"]} ])";
    test::write_file(path, by_hand);
    EXPECT_EQ(split_saved_merge(path, "Gone", std::nullopt),
              "Gone split; its accounts are unchanged");
    // Compared as text and not as a list, so a rewrite with the same merges but other spacing
    // would be noticed.
    EXPECT_EQ(test::read_file(path), by_hand);
}

TEST(MergedViewsHome, SplitOutAndSplitAllFromTheCard) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    make_holder("Meera Rao", PAN_MEERA);
    write_merges({{"Family", {PAN_ASHA, PAN_RAVI, PAN_MEERA}}, {"Pair", {PAN_ASHA, PAN_MEERA}}});
    f.frames(2);
    // Three rows under Family and two under Pair: indexes 0 to 2 belong to Family, 3 and 4 to
    // Pair. The tooltip differs between the two because taking a PAN out of Pair would dissolve
    // it.
    EXPECT_EQ(f.count("Split out"), 5u);
    f.hover("Split out", 0);
    EXPECT_TRUE(f.shows("Take this PAN out of the merge"));
    f.hover("Split out", 3);
    EXPECT_TRUE(f.shows("Take this PAN out; one PAN left is no merge, so it is dissolved"));
    f.hover("Split all", 0);
    EXPECT_TRUE(f.shows("Dissolve this merge; the accounts stay as they are"));

    // Ravi's row of Family: the second PAN row.
    f.click("Split out", 1);
    EXPECT_EQ(f.app.status_line, "PAN ABCPRXXXXK split out of Family");
    f.frames();
    EXPECT_TRUE(f.shows("Family  ·  2 PANs"));
    EXPECT_EQ(f.count(RAVI_LABEL), 1u) << "only in the book list now";

    // The buttons follow the order of the merges, so index 1 is Pair's.
    f.click("Split all", 1);
    EXPECT_EQ(f.app.status_line, "Pair split; its accounts are unchanged");
    f.frames();
    EXPECT_FALSE(f.shows("Pair  ·  2 PANs"));
    EXPECT_EQ(load_merge_list(merges_file_path()),
              (std::vector<MergeEntry>{{"Family", {PAN_ASHA, PAN_MEERA}}}));
    // The books themselves stay.
    EXPECT_EQ(list_books().size(), 3u);
}

TEST(MergedViewsHome, EditingReplacesInPlaceAndAViewAddedByHandSurvives) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    make_holder("Meera Rao", PAN_MEERA);
    write_merges({{"Family", {PAN_ASHA, PAN_RAVI}}, {"Pair", {PAN_ASHA, PAN_MEERA}}});
    f.frames(2);
    f.click("Edit", 0);
    ASSERT_TRUE(f.app.merge_editor);
    EXPECT_EQ(f.app.merge_editor->editing, "Family");
    EXPECT_EQ(f.app.merge_editor->name, "Family");
    EXPECT_TRUE(f.shows("Save merge"));
    EXPECT_TRUE(f.shows("2 selected"));

    // Another program (or the user) adds a view to the file meanwhile.
    std::vector<MergeEntry> on_disk = load_merge_list(merges_file_path());
    on_disk.push_back({"By hand", {PAN_RAVI, PAN_MEERA}});
    write_merges(on_disk);

    // This label is now drawn in the book list, the editor and Pair's row, in that order, so
    // tick's index of 1 still hits the editor's box.
    f.tick("Meera Rao  ·  PAN ABCPMXXXXL");
    f.app.merge_editor->name = "family";
    f.click("Save merge");
    EXPECT_EQ(f.app.status_line, "Merge family saved");
    // Family keeps its first place under its new spelling, with the added PAN sorted in, and both
    // other views are untouched.
    EXPECT_EQ(load_merge_list(merges_file_path()),
              (std::vector<MergeEntry>{{"family", {PAN_ASHA, PAN_MEERA, PAN_RAVI}},
                                       {"Pair", {PAN_ASHA, PAN_MEERA}},
                                       {"By hand", {PAN_RAVI, PAN_MEERA}}}));
    f.frames();
    EXPECT_TRUE(f.shows("By hand  ·  2 PANs"));

    // A new merge may not take a name in use, in any case.
    f.click("New merge…");
    f.tick(ASHA_LABEL);
    f.tick(RAVI_LABEL);
    f.app.merge_editor->name = "FAMILY";
    f.click("Create merge");
    EXPECT_TRUE(f.shows("there is already a merge named FAMILY"));
}

TEST(MergedViewsHome, APanWithoutABookIsListedAndCanBeUntickedInTheEditor) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    write_merges({{"Family", {PAN_ASHA, PAN_RAVI, "ABCPZ9999Z"}}});
    f.frames(2);
    EXPECT_TRUE(f.shows("PAN ABCPZXXXXZ (not on this computer)"));
    f.click("Edit");
    EXPECT_EQ(f.count("PAN ABCPZXXXXZ (not on this computer)"), 2u) << "its row and its box";
    EXPECT_TRUE(f.shows("3 selected"));
    // No book has this PAN, so the book list has no row for it and index 0 is the editor's box,
    // where tick would hit the row under the view.
    f.click("PAN ABCPZXXXXZ (not on this computer)", 0);  // the editor is drawn first
    EXPECT_EQ(f.app.merge_editor->pans, (std::vector<std::string>{PAN_ASHA, PAN_RAVI}));
    // Unticking removes the box itself. The row under the saved view remains, as the edit has not
    // been saved.
    EXPECT_EQ(f.count("PAN ABCPZXXXXZ (not on this computer)"), 1u);
}

TEST(MergedViewsHome, OpeningLooksTheBooksUpByPanAndNamesThoseLeftOut) {
    test::TempDataFolder data;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    const fs::path meera = make_holder("Meera Rao", PAN_MEERA);
    // With the book's file gone, Meera's PAN stands for an account that is no longer on this
    // computer.
    fs::remove(meera);

    App app;
    // The lower-case PAN still finds Asha's book. Two of the three PANs can be opened, which is
    // enough; the count in the status line is of those opened, not of those listed.
    open_merged_view(app, {"Family", {"abcpa1234f", PAN_RAVI, PAN_MEERA}});
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->merged_sources.size(), 2u);
    EXPECT_EQ(app.status_line,
              "Opened Family (2 PANs merged, read-only); left out: PAN ABCPMXXXXL (no account on "
              "this computer)");

    App other;
    // Just Asha's book is found, one short of the two a view needs, so no book is opened and the
    // PANs left out are named in the merge's order.
    open_merged_view(other, {"Pair", {PAN_MEERA, PAN_ASHA, "ABCPZ9999Z"}});
    EXPECT_FALSE(other.book);
    EXPECT_EQ(other.status_line,
              "Pair: fewer than two of its PANs can be opened; left out: PAN ABCPMXXXXL (no "
              "account on this computer), PAN ABCPZXXXXZ (no account on this computer)");

    // A PAN inside the merge's name is masked wherever the name shows.
    App masked;
    open_merged_view(masked, {"ABCPA1234F and co", {PAN_ASHA, PAN_RAVI}});
    ASSERT_TRUE(masked.book);
    EXPECT_EQ(masked.status_line, "Opened ABCPAXXXXF and co (2 PANs merged, read-only)");
}

TEST(MergedViewsHome, TheRowsOfTheBookListAndTheOpenButtonOpenTheView) {
    MergeFrames f;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    write_merges({{"Family", {PAN_ASHA, PAN_RAVI}}});
    f.frames(2);
    f.hover("Family  ·  2 PANs");
    EXPECT_TRUE(f.shows(
        "These PANs' books added together on every page, read-only; nothing is merged in the "
        "files"));
    f.click("Family  ·  2 PANs");
    ASSERT_TRUE(f.app.book);
    EXPECT_EQ(f.app.status_line, "Opened Family (2 PANs merged, read-only)");

    // A second harness with a data folder of its own, so the books and the merge are made again.
    // The first one is not drawn after this.
    MergeFrames g;
    make_holder("Asha Rao", PAN_ASHA);
    make_holder("Ravi Rao", PAN_RAVI);
    write_merges({{"Family", {PAN_ASHA, PAN_RAVI}}});
    g.frames(2);
    g.click("Open");
    ASSERT_TRUE(g.app.book);
    EXPECT_EQ(g.app.book->merged_sources.size(), 2u);
}

TEST(MergedViewsHome, TheMergeCardFadesInThirdAfterASectionSwitch) {
    MergeFrames f;
    f.app.home_section = HomeSection::Backup;
    // Half a second in the other section, so that coming back counts as a switch and starts the
    // entrance afresh.
    f.frames(30);
    f.app.home_section = HomeSection::Accounts;
    f.frames(1);
    // Reads the alpha from the top byte of the packed colour, scaled to 0 to 1. A label that was
    // not drawn gives 0 as well, so the checks for near zero do not prove the card is there; the
    // later ones do.
    auto alpha = [&] {
        return static_cast<float>((f.ui.colour_of("Merged accounts").value_or(0) >> 24) & 0xFF) /
               255;
    };
    // The expected alpha t seconds into a fade of 0.32 s. At 0.1 s the curve is given 0.3125; past
    // the end the clamp holds it at 1.
    auto eased = [](float t) { return ease_out_cubic(std::clamp(t / 0.32f, 0.0f, 1.0f)); };
    EXPECT_LT(alpha(), 0.01f);
    f.frames(1, 0.1);
    EXPECT_LT(alpha(), 0.01f);
    f.frames(1, 0.1);
    // About 0.2 s after the switch the card is where a fade 0.1 s old would be, so it starts 0.1 s
    // late. The tolerance leaves room for alpha being stored in steps of 1/255.
    EXPECT_NEAR(alpha(), eased(0.1f), 0.01f);
    // Another 0.4 s puts the fade at about 0.5 s, well past its 0.32 s.
    f.frames(1, 0.4);
    EXPECT_NEAR(alpha(), 1, 0.01f);
}

}  // namespace
}  // namespace qm
