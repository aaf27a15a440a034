// Looked at, not compared: the Corporate actions page with the amalgamation
// form open and the Year-end prices page with typed prices, light and dark,
// as PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/screen_scenes.h"
#include "ui/fonts.h"
#include "ui/pages/setup_book_fixture.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(SetupPagesScreenshot, CorporateActionsAndYearEndPricesUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::NoteBook notes(true);
    test::write_setup_rows(notes);
    // Added on top of the shared rows: a merger entered by hand for GALLISPAT, which the book
    // holds as an opening lot, and a fetch record for the year from 1 April 2024.
    test::run_sql(notes.book().db,
                  "INSERT INTO corporate_actions(symbol,ex_date,record_date,kind,a,b,subject,"
                  "source,into_symbol) VALUES('GALLISPAT','2022-06-07','2022-06-07','MERGER','13',"
                  "'14','Amalgamation: 13 GALLANTT for every 14 GALLISPAT (entered by hand)',"
                  "'MANUAL','GALLANTT');"
                  "INSERT INTO ca_fetches(fy_start,fetched_on) VALUES('2024-04-01','2025-06-30')");
    // The app opens the file by this path, so all rows have to be written before the create
    // callback runs.
    const std::filesystem::path book_path = notes.book().path;

    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "setup";
    scenes.names = {"corporate-actions", "year-end-prices"};
    scenes.frames_per_scene = 40;  // past the page's entry
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        // The form is opened by giving it a value, with the refusal text already in its last
        // field; nothing is submitted.
        if (scene == 0) {
            app->page = Page::CorporateActions;
            app->corporate_actions_page.form =
                AmalgamationForm{"TATAMETALI", "TATASTEEL",  "79",
                                 "10",         "28-07-2022", std::string(AMALGAMATION_REFUSAL)};
        } else {
            app->page = Page::YearEndPrices;
            // Drops the rows left by the previous theme, so the page starts from freshly loaded
            // ones.
            app->price_entry_rows.reset();
            app->status_line = "Not saved: GOLD24APRFUT";
        }
    };
    scenes.update = [&](FrameContext& ctx) {
        // The rows are empty after the reset until the app has loaded them, so the first frame may
        // have nothing to type into. From then on the text is set again before each update, and
        // the page draws it.
        if (app->page == Page::YearEndPrices && app->price_entry_rows) {
            for (YearEndPriceRow& row : *app->price_entry_rows) {
                // The second character is the letter O, not a zero, so the text is no number and
                // fits the "Not saved" status line.
                if (row.position.symbol == "GOLD24APRFUT") row.price_text = "6O500";
            }
        }
        update_app(*app, ctx);
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Two scenes in two themes.
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
