// Looked at, not compared: the Brokers page with saved brokers, the Charge
// check page with a day of each status, and its override window, light and
// dark, as PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "charges/charge_check.h"
#include "db/accounts.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/charge_check_book.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// A day of each status in FY 2024-25, for ZERODHA AB1234 and CD5678.
void add_checked_days(Book& book) {
    const int64_t ab = find_or_create_broker_account(book, "ZERODHA", "AB1234")->broker_account_id;
    const int64_t cd = find_or_create_broker_account(book, "ZERODHA", "CD5678")->broker_account_id;
    // The two amounts at the end are 50 apart here, against 1400 in the differs row below (1598400
    // and 1597000).
    test::TbNoteRow ok{ab, "2024-05-15", "CASH", 2, -1502000, -1501950};
    // The second amount is absent rather than zero. Several charges are given, so this day has
    // more than one line of detail.
    test::TbNoteRow missing{ab,
                            "2024-06-03",
                            "FNO",
                            6,
                            845075,
                            std::nullopt,
                            "BROKERAGE=8000;EXCH=1250;IGST=1665;STT=3125"};
    test::TbNoteRow differs{cd, "2024-07-22", "CASH", 1, 1598400, 1597000, "STT=1600"};
    test::TbNoteRow taken{ab, "2024-09-10", "CASH", 3, -250000, -250355};
    // Exactly the gap between the row's two amounts: -250355 less -250000 is -355.
    taken.taken = -355;
    // Both amounts are equal, so only the flag set below tells this day from one that simply
    // agrees.
    test::TbNoteRow corrected{cd, "2024-11-28", "FNO", 4, 1234567, 1234567};
    corrected.corrected = true;
    for (const test::TbNoteRow& row : {ok, missing, differs, taken, corrected})
        test::add_tb_note(book, row);
}

TEST(SetupPagesScreenshot, BrokersAndChargeCheckUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    // Lies in the financial year from April 2024 to March 2025, the same year as the days added
    // above.
    test::FixedToday today(make_date(2025, 3, 20));
    std::filesystem::path book_path;
    {
        // The book lives only in this block, so it is closed before the app opens the same file;
        // just its path is carried out.
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "AB1234"));
        ASSERT_TRUE(add_saved_broker(book, "ZERODHA", "CD5678"));
        // Saved without a client ID, so the picture also shows a row where that column has nothing
        // to print.
        ASSERT_TRUE(add_saved_broker(book, "FYERS", ""));
        ASSERT_TRUE(add_saved_broker(book, "GROWW", "G77"));
        add_checked_days(book);
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv display("DISPLAY", screen.display());
    // Taken out of the environment so that the window opens on the virtual X screen and not on a
    // Wayland desktop that may be running.
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv bridge("NO_AT_BRIDGE", "1");

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "setup";
    scenes.names = {"brokers", "charge-check", "charge-override"};
    scenes.frames_per_scene = 40;  // past the page's entry
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        // Opened as it is: a rebuild would rewrite the days from the raw rows.
        app->book = test::reopen(book_path);
        // Comes after the book is set, since the years are read from it.
        reload_financial_years(*app);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        // Filled in on the Brokers page only, so its picture shows a form in use.
        app->broker_form.client_code = scene == 0 ? "EF9012" : "";
        app->page = scene == 0 ? Page::Brokers : Page::ChargeCheck;
        app->charge_check.only_differences = false;
        // The App is shared between scenes, so an override window left from an earlier one is
        // closed before each picture.
        app->charge_check.editor.reset();
        if (scene == 2) {
            auto rows =
                load_charge_check_rows(*app->book, make_date(2024, 4, 1), make_date(2025, 3, 31));
            // Takes the second row loaded for the year; at() throws if there are fewer than two
            // rows, so the days added earlier are needed.
            app->charge_check.editor = build_charge_override_editor(*app->book, rows.at(1));
            // An index without a check, so the chosen day must give the editor at least five
            // lines. The typed text makes the picture show an override being entered.
            app->charge_check.editor->rows[4].typed_text = "31.50";
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Three scenes, each in the light and the dark look.
    EXPECT_EQ(taken.size(), 6u);
}

}  // namespace
}  // namespace qm
