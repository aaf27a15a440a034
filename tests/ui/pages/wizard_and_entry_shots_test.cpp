// Looked at, not compared: the home screen with an open error, every step
// of the account wizard (the Account step also with its errors shown), and
// the New voucher, Opening balances and Chart of accounts pages with typed
// entries, light and dark, as PNG files in the build's screenshots folder.
#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "app_main.h"
#include "db/accounts.h"
#include "db/book_files.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(WizardAndEntryShots, HomeWizardStepsAndEntryPagesUnderXvfb) {
    // A machine without Xvfb skips the test, while an Xvfb that is installed but does not start
    // fails it below.
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    // Pins the date for the whole test, so pages that depend on today look the same on any day.
    test::FixedToday today{make_date(2025, 6, 15)};
    test::TempDataFolder data;
    test::make_book(test::book_request("Asha Rao", false, "ABCPR1111K"));
    // The path is kept because the app that opens this book is made later, in the create callback.
    const std::filesystem::path book_path =
        test::make_book(test::book_request("Meera Traders", true, "AAAPM5678K")).path;

    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    // The home screen and the wizard are drawn without a book; the entry
    // pages with one.
    std::unique_ptr<App> home;
    std::unique_ptr<App> booked;
    // Points at whichever app the current scene uses; set_up chooses it and update draws it. The
    // callbacks capture these locals by reference, so they have to outlive the shoot.
    App* shown = nullptr;
    test::ScreenScenes scenes;
    scenes.prefix = "looks";
    scenes.names = {"home-error",     "wizard-account",   "wizard-account-errors",
                    "wizard-brokers", "wizard-year",      "wizard-year-error",
                    "new-voucher",    "opening-balances", "chart-of-accounts"};
    scenes.frames_per_scene = 40;  // past the cards' entrance
    // The apps are made here, after the fonts and scale have been set from the screen's own pixel
    // density.
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        home = std::make_unique<App>();
        booked = test::app_with_quiet_book(book_path);
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        home->theme = dark ? THEME_DARK : THEME_LIGHT;
        booked->theme = home->theme;
        // Follows the order of the names above: scenes 0 to 5 are the home screen and the wizard,
        // 6 to 8 the pages with a book. A name added in the middle shifts every number tested
        // below.
        shown = scene < 6 ? home.get() : booked.get();
        // Clears the wizard of an earlier scene, which would otherwise cover the home screen of
        // scene 0.
        home->account_wizard.reset();
        if (scene == 0) {
            home->status_line = "file is not a database";
            return;
        }
        if (scene < 6) {
            AccountWizard wizard = new_account_wizard();
            wizard.known_books = list_books();
            wizard.name = "Sita Iyer";
            wizard.pan = "ABCPS4321Q";
            // The typed PAN is switched to the one Asha Rao's book was made with, so the field
            // agrees with the error text.
            if (scene == 2) {
                wizard.pan = "ABCPR1111K";
                wizard.error =
                    "This PAN already has an account on this computer: 'Asha Rao' "
                    "(Asha_Rao.qmk). Open it from Accounts instead.";
            }
            if (scene == 3) {
                wizard.step = 1;
                // The picks are reached by index, so the wizard must list at least four brokers;
                // the fourth also shows a client code.
                wizard.broker_picks[0].ticked = true;
                wizard.broker_picks[3].ticked = true;
                wizard.broker_picks[3].client_code = "AB1234";
            }
            // Scenes 4 and 5 share the year step and differ in the error alone.
            if (scene >= 4) wizard.step = 2;
            if (scene == 5) wizard.error = "an account with this name already exists: Sita Iyer";
            home->account_wizard = std::move(wizard);
            return;
        }
        if (scene == 6) {
            booked->page = Page::NewVoucher;
            // A fresh form has empty narration, which is what lets update type the entries again
            // for the second theme.
            booked->voucher_form = VoucherForm{};
            booked->status_line = "choose an account on every line with an amount";
        } else if (scene == 7) {
            booked->page = Page::OpeningEntry;
            // Dropping the rows has update wait until the page has loaded them anew before it
            // types an amount.
            booked->opening_rows.reset();
        } else {
            booked->page = Page::Accounts;
            booked->new_account_name = "HDFC Bank 1234";
        }
    };
    scenes.update = [&](FrameContext& ctx) {
        // Types once: the narration set here makes the condition false on later frames. The
        // amounts differ by 250.00, so the voucher is shown out of balance.
        if (shown == booked.get() && booked->page == Page::NewVoucher &&
            booked->voucher_form.lines.size() == 2 && booked->voucher_form.narration.empty()) {
            booked->voucher_form.narration = "Bank charges for June";
            booked->voucher_form.lines[0].debit_text = "1,250.00";
            booked->voucher_form.lines[1].credit_text = "1,000.00";
        }
        // The rows can be missing on the first frames, and a filled first debit stops the typing
        // from repeating.
        if (shown == booked.get() && booked->page == Page::OpeningEntry && booked->opening_rows &&
            !booked->opening_rows->empty() && booked->opening_rows->front().debit_text.empty()) {
            booked->opening_rows->front().debit_text = "25,000.00";
        }
        update_app(*shown, ctx);
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Nine scenes in light and dark make 18 pictures.
    EXPECT_EQ(taken.size(), 2 * scenes.names.size());
}

}  // namespace
}  // namespace qm
