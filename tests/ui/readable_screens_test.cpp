/*
 * Takes pictures of three screens in both themes for a person to look at; the test itself checks
 * just that the pictures were made. A book is filled on disk first, and only its path and one
 * voucher's id are carried on. The app is created and the book reopened from inside the scene
 * callbacks, once the screen has a drawing context. One app then serves the whole run, so each
 * scene has to put back whatever an earlier one changed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app.h"
#include "app_main.h"
#include "db/accounts.h"
#include "db/issues.h"
#include "db/vouchers.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/screen_scenes.h"
#include "support/statement_book.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// A book with two years of generated entries, a long warning and a voucher
// entered by hand.
struct ScreenBook {
    // The book is passed on by path, as the app opens it for itself later.
    std::filesystem::path path;
    // Id of the voucher entered by hand, which the delete question is asked about.
    int64_t manual = 0;
};

ScreenBook make_screen_book() {
    Book book = test::make_book(test::book_request("Meera Traders", false, "ABCPE1234F"));
    test::fill_statement_book(book, {make_date(2024, 4, 1), 2, 80, 40, 11});
    std::string message =
        "Sale of 10 INFY on 12-08-2024 beyond the lots held: the shares were bought before the "
        "books begin, or their purchase is in a file not imported yet.";
    message +=
        " Enter them under Opening holdings on the Import page, with what they cost, "
        "and the books rebuild with the sale's cost and term from that holding.";
    // Failures are thrown because the function returns a value, and GoogleTest's ASSERT macros
    // work only in functions that return void.
    auto issue = [&](std::optional<Date> date, std::string_view severity, std::string_view text) {
        if (!add_issue(book, date, severity, text)) throw std::runtime_error("issue not added");
    };
    issue(make_date(2024, 8, 12), "WARN", message);
    issue(make_date(2024, 9, 2), "WARN", "Ledger opening differs from the books by 0.40");
    // An issue without a date is included, so the page is also seen with an empty date cell.
    issue(std::nullopt, "INFO", "Charge rates as of 01-10-2024");
    const int64_t cash = test::must(find_account_id_by_code(book, "CASH"), "cash");
    const int64_t bank = test::must(find_account_id_by_code(book, "BANK"), "bank");
    // The two lines cancel out, 2500000 into the bank and the same out of cash, as a balanced
    // voucher needs.
    const int64_t manual = test::must(
        post_voucher(book, {.date = make_date(2024, 7, 5),
                            .vtype = "Contra",
                            .narration = "Cash deposited at the branch",
                            .source = "MANUAL",
                            .source_ref = "",
                            .lines = {{"", "deposit", bank, 2500000}, {"", "", cash, -2500000}}}),
        "voucher");
    return {book.path, manual};
}

// Looked at, not compared: the Issues page with a long message, the
// Capital gains page and the delete question, light and dark.
TEST(ReadableTables, ScreenshotsOfIssuesCapitalGainsAndTheDeleteQuestionUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    // The folder and the fixed day are declared before the app, so they outlive it and the book it
    // holds open.
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    const ScreenBook made = make_screen_book();
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    // Left empty here and filled in create, because the callbacks share it by reference and the
    // fonts have to be configured first.
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "readable";
    scenes.names = {"issues", "capital-gains", "delete-question"};
    scenes.frames_per_scene = 40;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        app->book = test::reopen(made.path);
        // The list of years must be loaded before set_up selects one by its index.
        reload_financial_years(*app);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        // FY 2024-25, the year of the long warning and most sales.
        app->selected_year = 1;
        // The cached report belongs to the scene before, and a voucher window or delete question
        // left from it would cover the next page. They are cleared for each picture, whichever
        // order the scenes come in.
        app->report_cache.reset();
        app->voucher_window.reset();
        app->voucher_delete_asked.reset();
        if (scene == 0) app->page = Page::Issues;
        if (scene == 1) app->page = Page::CapitalGains;
        if (scene == 2) {
            app->page = Page::Vouchers;
            // The window and the question name the same voucher, so the question appears over the
            // voucher it is about.
            app->voucher_window = made.manual;
            app->voucher_delete_asked = made.manual;
        }
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Three scenes in two themes give six files.
    EXPECT_EQ(taken.size(), 6u);
}

}  // namespace
}  // namespace qm
