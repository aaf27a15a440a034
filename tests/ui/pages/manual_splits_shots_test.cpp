// Looked at, not compared: the Corporate actions page with a split entered
// by hand in the list and the split and bonus form open on a refused ratio,
// light and dark, as PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "app_main.h"
#include "corporate/corporate_actions_entry.h"
#include "engine/note_posting_fixture.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/screen_scenes.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(ManualSplits, TheCorporateActionsPageUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::NoteBook notes(false, make_date(2021, 4, 1));
    notes.add_note("B1", make_date(2021, 9, 20), {{"IRCTC", "INE335Y01012", 'B', 10, 4'150'000}});
    notes.add_note("S1", make_date(2022, 1, 10), {{"IRCTC", "INE335Y01020", 'S', 8, 704'400}});
    notes.add_corporate_action("IRCTC", "2021-10-28", "2021-10-29", "SPLIT", "5", "1");
    test::run_sql(notes.book().db,
                  "UPDATE corporate_actions SET subject='Face Value Split (Sub-Division) - From "
                  "Rs 10/- Per Share To Rs 2/- Per Share';"
                  "INSERT INTO ca_fetches(fy_start,fetched_on) VALUES('2024-04-01','2025-06-30')");
    SplitBonusForm bonus{CorporateActionKind::Bonus, "IRCTC", "03-01-2022", "1:2", ""};
    ASSERT_TRUE(save_split_bonus_form(notes.book(), bonus)) << bonus.error;
    const std::filesystem::path book_path = notes.book().path;

    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "manual-splits";
    scenes.names = {"corporate-actions"};
    scenes.frames_per_scene = 40;  // past the page's entry
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::CorporateActions;
        app->corporate_actions_page.split_form =
            SplitBonusForm{CorporateActionKind::Split, "irctc", "03-01-2022", "1:5",
                           std::string(SPLIT_RATIO_REFUSAL)};
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace qm
