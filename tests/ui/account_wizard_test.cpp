// The account wizard in headless frames and through its forward step: the
// Account checks in order, the uniqueness messages (under the PAN field
// too), brokers that cannot be ticked, a finished create, a year that
// fails after the book was made, and the add-year mode.
#include "ui/pages/account_wizard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app.h"
#include "db/accounts.h"
#include "db/book_files.h"
#include "db/book_settings.h"
#include "db/broker_registry.h"
#include "money/pan.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Takes the account name, then the file name. It is formatted through fmt::runtime, so a
// placeholder without an argument shows up as an exception when the test runs, not as a compile
// error.
constexpr const char* NAME_TAKEN =
    "An account named '{}' already exists on this computer ({}). Open it from Accounts, or "
    "choose another name.";

// Gives each test a fresh application with a new wizard, a temporary data folder and a fixed date.
// The folder and the date are declared before the application, so they are in place when it is
// built and outlive it.
class WizardFrames : public ::testing::Test {
  protected:
    // The list of books is read once here, while the folder is still empty. A test that makes
    // books afterwards has to pass the new list to the wizard itself.
    void SetUp() override {
        app.account_wizard = new_account_wizard();
        app.account_wizard->known_books = list_books();
    }
    // Only valid while a wizard is open. A finished create or add-year empties it, so tests check
    // app.account_wizard before they call this again.
    AccountWizard& wizard() { return *app.account_wizard; }
    void frame() { ui.frame(draw); }
    // Clicks, then draws the frames that show the outcome (a scroll area
    // seen for the first time shows its items from its second frame).
    bool click(std::string_view label) {
        const bool clicked = ui.click(label, draw);
        if (clicked) {
            frame();
            frame();
        }
        return clicked;
    }
    void known(std::vector<BookListEntry> books) { wizard().known_books = std::move(books); }

    test::FixedToday today{make_date(2025, 6, 15)};
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    // Looks the wizard up through the application on every call, so a test may replace it between
    // frames. It can also run after the wizard has closed, as click() draws two more frames.
    std::function<void()> draw = [this] {
        test::draw_in_light_window("wizard", [this] { show_account_wizard(app); });
    };
};

using AccountWizard = WizardFrames;

TEST_F(AccountWizard, TheAccountStepChecksNameThenPanThenUniqueness) {
    test::make_book(test::book_request("Asha Rao", false, "ABCPR1111K"));
    test::make_book(test::book_request("Ravi/Kumar", false, "ABCPK2222L"));
    const std::vector<BookListEntry> books = list_books();
    const auto taken = [](std::string_view name, std::string_view file) {
        return fmt::format(fmt::runtime(NAME_TAKEN), name, file);
    };
    struct Case {
        std::string name, pan, error;
    };
    // Each row breaks one rule and passes the ones before it. ABCXE1234F has the right pattern of
    // letters and digits, yet its fourth letter is refused. The two taken names come with an
    // unused PAN, and the taken PAN with an unused name, so the message can have only one cause.
    // Names are compared without outer blanks or case, and also clash when they lead to the same
    // file.
    const std::vector<Case> cases = {
        {"   ", "ABCPE1234F", "Enter the account name"},
        {"Sita", "ABCXE1234F", "Enter the account's PAN (10 characters, e.g. ABCPE1234F)"},
        {"Sita", "", "Enter the account's PAN (10 characters, e.g. ABCPE1234F)"},
        {" asha RAO ", "ABCPE1234F",
         taken("Asha Rao", book_path_for_name("Asha Rao").filename().string())},
        {"Ravi:Kumar", "ABCPE1234F",
         taken("Ravi/Kumar", book_path_for_name("Ravi/Kumar").filename().string())},
        {"Sita", "abcpr1111k",
         fmt::format("This PAN already has an account on this computer: '{}' ({}). Open it from "
                     "Accounts instead.",
                     "Asha Rao", book_path_for_name("Asha Rao").filename().string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "/" + c.pan);
        // The qualified name is needed: inside this namespace the short one means the fixture.
        qm::AccountWizard& w = *app.account_wizard;
        // The wizard is shared by all the rows, so each field the step reads is set again and no
        // row depends on the one before.
        w.known_books = books;
        w.step = 0;
        w.name = c.name;
        w.pan = c.pan;
        // Called without drawing a frame, so the PAN field has no chance to change the text:
        // "abcpr1111k" reaches the check in lower case and must still match.
        advance_account_wizard(w, app);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.step, 0);
    }
    EXPECT_EQ(book_path_for_name("Ravi:Kumar"), book_path_for_name("Ravi/Kumar"));
}

TEST_F(AccountWizard, AUsedPanIsRefusedUnderTheFieldWithTheNameMasked) {
    // The PAN is part of the account name, and so of the file name. The message must mask it in
    // both places.
    test::make_book(test::book_request("Firm ABCPR1111K", false, "ABCPR1111K"));
    // Needed because the list read in SetUp is older than this book.
    known(list_books());
    wizard().name = "New Firm";
    wizard().pan = "abcpr1111k";
    frame();
    const std::string file = book_path_for_name("Firm ABCPR1111K").filename().string();
    const std::string message = fmt::format(
        "This PAN already has an account on this computer: 'Firm ABCPRXXXXK' ({}). Open it from "
        "Accounts instead.",
        mask_pan_in_text(file, "ABCPR1111K"));
    EXPECT_EQ(wizard().pan, "ABCPR1111K");
    // The message is already there after one frame, before Next is pressed. Pressing it then gives
    // the same text as the error and stays on the step.
    EXPECT_TRUE(ui.find(message)) << message;
    ASSERT_TRUE(click("Next ›"));
    EXPECT_EQ(wizard().error, message);
    EXPECT_EQ(wizard().step, 0);
}

TEST_F(AccountWizard, APastedLowerCasePanIsUpperCasedAndACreateInstallsTheBookOnImport) {
    wizard().name = "  Meena Traders ";
    wizard().pan = "abcpe1234f ";  // as a paste leaves it
    frame();
    // Drawing the field changes the case but leaves the trailing blank. That blank is gone by the
    // time the book is made, as the check of its PAN shows.
    EXPECT_EQ(wizard().pan, "ABCPE1234F ");
    EXPECT_TRUE(ui.find("Cancel"));
    ASSERT_TRUE(click("Next ›"));
    ASSERT_EQ(wizard().step, 1) << wizard().error;

    // Only the four brokers with in-app login can be ticked.
    const std::vector<BrokerInfo> registry = broker_registry();
    // The click finds the row, so it returns true, but the pick stays unticked. The picks have the
    // same order as the registry, which lets one index serve both.
    ASSERT_TRUE(click(registry[4].display_name));
    EXPECT_FALSE(wizard().broker_picks[4].ticked);
    ASSERT_TRUE(click(registry[0].display_name));
    ASSERT_TRUE(click(registry[3].display_name));
    EXPECT_TRUE(wizard().broker_picks[0].ticked);
    // Blanks and lower case on purpose: the code is saved as AB12.
    wizard().broker_picks[3].client_code = " ab12 ";
    // Going back and forward again must not lose the ticks or the client code. The saved brokers
    // at the end prove it.
    ASSERT_TRUE(click("‹ Back"));
    EXPECT_EQ(wizard().step, 0);
    ASSERT_TRUE(click("Next ›"));
    ASSERT_TRUE(click("Next ›"));
    ASSERT_EQ(wizard().step, 2);
    // The fixed date, 15 June 2025, falls in the year that began in April 2025. The year offered
    // here is the complete one before it.
    EXPECT_TRUE(ui.find("FY 2024-25"));
    EXPECT_TRUE(ui.find("01 Apr 2024 to 31 Mar 2025"));

    ASSERT_TRUE(click("Create account"));
    EXPECT_FALSE(app.account_wizard);
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->name, "Meena Traders");
    EXPECT_EQ(app.book->pan, "ABCPE1234F");
    EXPECT_EQ(app.page, Page::Import);
    ASSERT_LT(app.selected_year, app.financial_years.size());
    EXPECT_EQ(app.financial_years[app.selected_year].start, make_date(2024, 4, 1));
    // Read again from the data folder, so this sees what was stored and not what the application
    // holds in memory.
    const std::vector<BookListEntry> books = list_books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].pan, "ABCPE1234F");
    auto saved = list_saved_brokers(*app.book);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].broker, registry[0].code);
    // A ticked broker without a client code is still saved, with an empty code.
    EXPECT_EQ((*saved)[0].client_code, "");
    EXPECT_EQ((*saved)[1].broker, registry[3].code);
    EXPECT_EQ((*saved)[1].client_code, "AB12");
}

TEST_F(AccountWizard, AYearThatFailsKeepsTheBookHidesCancelAndRetriesOnlyTheYear) {
    wizard().name = "Kiran";
    wizard().pan = "ABCPE1234F";
    wizard().step = 2;
    // The book made by the first press, whose year then failed.
    app.book = test::make_book(test::book_request("Kiran", false, "ABCPE1234F"));
    // A temporary trigger lives only in this connection and never reaches the book file. It stops
    // inserts into meta, so the year fails with a text the test can recognise, and the failure is
    // seen only if the wizard works on the book that is already open.
    test::run_sql(app.book->db,
                  "CREATE TEMP TRIGGER no_years BEFORE INSERT ON main.meta "
                  "BEGIN SELECT RAISE(ABORT, 'years are locked'); END");
    // In create mode an existing book is enough to hide Cancel, even before the button is pressed.
    frame();
    EXPECT_FALSE(ui.find("Cancel"));
    ASSERT_TRUE(click("Create account"));
    ASSERT_TRUE(app.account_wizard);
    EXPECT_NE(wizard().error.find("years are locked"), std::string::npos) << wizard().error;
    ASSERT_TRUE(app.book);
    EXPECT_FALSE(ui.find("Cancel"));

    test::run_sql(app.book->db, "DROP TRIGGER no_years");
    ASSERT_TRUE(click("Create account"));
    EXPECT_FALSE(app.account_wizard);
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->name, "Kiran");
    // One book after two presses: the retry used the existing one and did not make a second.
    EXPECT_EQ(list_books().size(), 1u);
    EXPECT_EQ(app.page, Page::Import);
}

TEST_F(AccountWizard, AddingAYear) {
    install_book(app, test::make_book(test::book_request("Year Holder", false, "ABCPE1234F",
                                                         make_date(2024, 4, 1))));
    qm::AccountWizard none = new_account_wizard();
    // With create mode off, Cancel stays visible although a book is open, unlike after a failed
    // create.
    none.create_mode = false;
    none.step = 2;
    // With no choices the button can still be pressed, and the press ends in an error instead of a
    // new year.
    none.year_choices.clear();
    app.account_wizard = none;
    frame();
    EXPECT_TRUE(ui.find("Add a financial year · Year Holder"));
    EXPECT_TRUE(ui.find("Every recent financial year is already in this account."));
    EXPECT_TRUE(ui.find("Cancel"));
    ASSERT_TRUE(click("Add year"));
    EXPECT_EQ(wizard().error, "No year to add");

    // Earlier than the book's own start in April 2024, so adding it has to move the start of the
    // books back.
    wizard().year_choices = {make_date(2022, 4, 1)};
    wizard().chosen_year = make_date(2022, 4, 1);
    // A page other than Import, so that the move to Import can be noticed.
    app.page = Page::Ledger;
    frame();
    ASSERT_TRUE(click("Add year"));
    EXPECT_FALSE(app.account_wizard);
    EXPECT_EQ(app.book->books_from, make_date(2022, 4, 1));
    // Opened again from its path to show that the new start was saved and not just changed in
    // memory.
    EXPECT_EQ(test::reopen(app.book->path).books_from, make_date(2022, 4, 1));
    EXPECT_EQ(app.page, Page::Import);
    ASSERT_LT(app.selected_year, app.financial_years.size());
    EXPECT_EQ(app.financial_years[app.selected_year].start, make_date(2022, 4, 1));
}

}  // namespace
}  // namespace qm
