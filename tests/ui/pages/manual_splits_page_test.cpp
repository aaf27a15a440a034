// The split and bonus form of the Corporate actions page, drawn headless
// over a book whose sale under a new ISIN lacks its split.
#include <gtest/gtest.h>

#include <algorithm>

#include "app.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"
#include "support/book_builder.h"
#include "ui/pages/corporate_actions_page.h"
#include "ui/pages/entry_test_support.h"
#include "ui/theme.h"

namespace qm {
namespace {

// The buy is booked under INE335Y01012 and the sale under INE335Y01020, so the sale of 8 finds no
// holding until a split links the two. Members are destroyed in reverse order, so the app goes
// before the note book whose file it has open.
struct IrctcPage {
    IrctcPage() {
        notes.add_note("B1", make_date(2021, 9, 20),
                       {{"IRCTC", "INE335Y01012", 'B', 10, 4'150'000}});
        notes.add_note("S1", make_date(2022, 1, 10), {{"IRCTC", "INE335Y01020", 'S', 8, 704'400}});
        // The app gets a second opening of the file the notes were written to, so the page works
        // from what is stored there.
        install_book(app, test::reopen(notes.book().path));
        app.page = Page::CorporateActions;
    }
    std::function<void()> page() {
        return test::in_page_window([this] {
            draw_corporate_actions_page(app, RepaintHandle(),
                                        [](App&, const RepaintHandle&, bool) {});
        });
    }
    // The log is not cleared after the book is installed, so tests compare this count with an
    // earlier one instead of expecting a fixed number.
    size_t rebuilds() const {
        return static_cast<size_t>(std::count_if(
            app.status_log.begin(), app.status_log.end(),
            [](const std::string& line) { return line.starts_with("Books rebuilt: "); }));
    }
    // Comparing the whole list with one severity also proves that no second issue was raised.
    std::vector<std::string> severities() {
        return test::query_rows(app.book->db, "SELECT severity FROM issues ORDER BY id");
    }

    test::NoteBook notes{false, make_date(2021, 4, 1)};
    App app;
    test::HeadlessUi ui;
};

TEST(ManualSplits, ThePageRefusesNamingTheFieldAndListsTheSplitItStores) {
    IrctcPage p;
    EXPECT_EQ(p.severities(), std::vector<std::string>{"WARN"});
    p.ui.frame(p.page());
    EXPECT_TRUE(p.ui.find("No splits, bonuses or amalgamations for the stocks in these books."));
    ASSERT_TRUE(p.ui.click("Add split or bonus\u2026", p.page()));
    ASSERT_TRUE(p.app.corporate_actions_page.split_form);
    p.ui.frame(p.page());
    for (const char* label : {"Split or bonus", "Symbol", "Ex-date (dd-mm-yyyy)", "Ratio (new:old)",
                              "Split", "Bonus"}) {
        EXPECT_TRUE(p.ui.find(label)) << label;
    }

    // A split typed the wrong way round is refused, in the warning colour,
    // and the form stays open with its texts.
    *p.app.corporate_actions_page.split_form = {CorporateActionKind::Split, "irctc", "03-01-2022",
                                                "1:5", ""};
    const size_t before = p.rebuilds();
    ASSERT_TRUE(p.ui.click("Save & rebuild", p.page()));
    ASSERT_TRUE(p.app.corporate_actions_page.split_form);
    // The ratio reads new:old, so 1:5 would leave one share for every five held, which is no
    // split.
    EXPECT_EQ(p.app.corporate_actions_page.split_form->error, SPLIT_RATIO_REFUSAL);
    p.ui.frame(p.page());
    EXPECT_EQ(p.ui.colour_of(SPLIT_RATIO_REFUSAL), palette_for(false).warn);
    EXPECT_EQ(p.rebuilds(), before);

    // "Bonus" then "Split" on the choice; the kind follows the last click.
    ASSERT_TRUE(p.ui.click("Bonus", p.page()));
    EXPECT_EQ(p.app.corporate_actions_page.split_form->kind, CorporateActionKind::Bonus);
    ASSERT_TRUE(p.ui.click("Split", p.page()));
    EXPECT_EQ(p.app.corporate_actions_page.split_form->kind, CorporateActionKind::Split);

    // Only the ratio is corrected. The symbol, still in small letters, and the date are what the
    // refused form kept, and the clicks above left the kind at Split.
    p.app.corporate_actions_page.split_form->ratio = "5:1";
    ASSERT_TRUE(p.ui.click("Save & rebuild", p.page()));
    EXPECT_FALSE(p.app.corporate_actions_page.split_form) << "closed";
    // The refused save added no rebuild and the accepted one adds exactly one.
    EXPECT_EQ(p.rebuilds(), before + 1);
    EXPECT_EQ(p.severities(), std::vector<std::string>{"INFO"}) << "the split, no warning";
    p.ui.frame(p.page());
    p.ui.frame(p.page());
    // The list writes the ratio old:new, so the 5:1 typed in the form shows here as 1:5, while the
    // sentence below spells out 5 new for 1 held.
    EXPECT_TRUE(p.ui.find("split 1:5"));
    EXPECT_TRUE(p.ui.find("03-01-2022"));
    EXPECT_TRUE(p.ui.find("Split: 5 new for every 1 held (entered by hand)"));

    // Deleted by hand, the warning is back.
    ASSERT_TRUE(p.ui.click("Delete", p.page()));
    // Delete rebuilds on its own, with no separate save.
    EXPECT_EQ(p.rebuilds(), before + 2);
    EXPECT_EQ(p.severities(), std::vector<std::string>{"WARN"});
}

}  // namespace
}  // namespace qm
