// Messages that belong to a moment end with it: closing a book leaves the
// home screen without the closed book's last message and a wizard without
// its last error; a wizard error goes once the field it is about changes,
// and stays while another field does.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "app.h"
#include "db/book_files.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/account_wizard.h"
#include "ui/top_bar.h"

namespace qm {
namespace {

class MomentMessages : public ::testing::Test {
  protected:
    void frame(const std::function<void()>& draw) { ui.frame(draw); }
    // Clicks the field and types text into it, a frame per character; '\b'
    // is the backspace key.
    void type_into(std::string_view field, std::string_view text,
                   const std::function<void()>& draw) {
        ASSERT_TRUE(ui.click(field, draw)) << field;
        for (char c : text) {
            ImGui::SetCurrentContext(ui.context());
            if (c == '\b') {
                constexpr int BACKSPACE = 8;
                ImGui::GetIO().KeyMap[ImGuiKey_Backspace] = BACKSPACE;
                ui.press_key(BACKSPACE, true);
                frame(draw);
                ui.press_key(BACKSPACE, false);
            } else {
                ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
            }
            frame(draw);
        }
    }

    test::FixedToday today{make_date(2025, 6, 15)};
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    std::function<void()> wizard_frame = [this] {
        test::draw_in_light_window("wizard", [this] { show_account_wizard(app); });
    };
};

TEST_F(MomentMessages, ClosingTheBookFromTheTopBarEmptiesTheStatusLineAndTheWizardError) {
    install_book(app, test::make_book(test::book_request("Asha Rao", false, "ABCPR1111K")));
    app.status_line = "Rebuild failed: disk I/O error";
    // A create wizard held from before keeps its typing but not its error.
    AccountWizard held = new_account_wizard();
    held.name = "Sita";
    held.error = "Enter the account's PAN (10 characters, e.g. ABCPE1234F)";
    held.error_field = WizardField::Pan;
    app.account_wizard = held;
    app.voucher_window = 7;
    auto top_bar = [this] { test::draw_in_light_window("top", [this] { draw_top_bar(app); }); };
    // The bar lays its controls out in the first frames.
    for (int i = 0; i < 3; ++i) frame(top_bar);
    ASSERT_TRUE(ui.click("Close", top_bar));
    EXPECT_FALSE(app.book);
    EXPECT_EQ(app.status_line, "");
    EXPECT_FALSE(app.voucher_window);
    ASSERT_TRUE(app.account_wizard);
    EXPECT_EQ(app.account_wizard->error, "");
    EXPECT_EQ(app.account_wizard->name, "Sita");

    // An add-year wizard names the closed book: it goes with it.
    install_book(app, test::reopen(book_path_for_name("Asha Rao")));
    AccountWizard add_year = new_account_wizard();
    add_year.create_mode = false;
    add_year.step = 2;
    add_year.error = "No year to add";
    app.account_wizard = add_year;
    close_book(app);
    EXPECT_FALSE(app.account_wizard);
    EXPECT_EQ(app.status_line, "");
}

TEST_F(MomentMessages, AnAccountStepErrorClearsWhenItsOwnFieldChanges) {
    test::make_book(test::book_request("Asha Rao", false, "ABCPR1111K"));
    struct Case {
        const char* why;
        std::string name, pan;
        const char* error_start;
        const char* other_field;  // typing here keeps the error
        const char* own_field;    // typing here clears it
        const char* typed;        // into the own field
    };
    const Case cases[] = {
        {"empty name", "", "ABCPS4321Q", "Enter the account name", "pan", "name", "S"},
        {"bad PAN", "Sita", "ABC", "Enter the account's PAN", "name", "pan", "P"},
        {"name taken", "Asha Rao", "ABCPS4321Q", "An account named 'Asha Rao'", "pan", "name",
         "\b"},
        // Ten characters fill the field: only a deletion changes it.
        {"PAN taken", "Sita", "ABCPR1111K", "This PAN already has an account", "name", "pan", "\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A click on nothing ends the last case's typing.
        ui.move_pointer(5, 815);
        ui.press_pointer(true);
        frame(wizard_frame);
        ui.press_pointer(false);
        frame(wizard_frame);
        app.account_wizard = new_account_wizard();
        app.account_wizard->known_books = list_books();
        app.account_wizard->name = c.name;
        app.account_wizard->pan = c.pan;
        frame(wizard_frame);
        ASSERT_TRUE(ui.click("Next ›", wizard_frame));
        ASSERT_TRUE(app.account_wizard);
        ASSERT_TRUE(app.account_wizard->error.starts_with(c.error_start))
            << app.account_wizard->error;
        const std::string error = app.account_wizard->error;
        type_into(c.other_field, "1", wizard_frame);
        EXPECT_EQ(app.account_wizard->error, error) << "another field changed";
        type_into(c.own_field, c.typed, wizard_frame);
        EXPECT_EQ(app.account_wizard->error, "");
        EXPECT_FALSE(ui.find(error));
        EXPECT_EQ(app.account_wizard->step, 0);
    }
}

TEST_F(MomentMessages, AFailedCreateClearsWhenAnotherYearIsChosen) {
    // The store refuses a second book of that name; the wizard's own check
    // does not know the first.
    test::make_book(test::book_request("Kiran", false, "ABCPK2222L"));
    app.account_wizard = new_account_wizard();
    app.account_wizard->name = "Kiran";
    app.account_wizard->pan = "ABCPE1234F";
    app.account_wizard->step = 2;
    frame(wizard_frame);
    ASSERT_TRUE(ui.click("Create account", wizard_frame));
    ASSERT_TRUE(app.account_wizard);
    const std::string error = app.account_wizard->error;
    ASSERT_FALSE(error.empty());
    frame(wizard_frame);
    EXPECT_TRUE(ui.find(error));

    // Picking the year already chosen changes nothing.
    auto pick = [&](std::string_view year) {
        ASSERT_TRUE(ui.click("wz_fy", wizard_frame));
        frame(wizard_frame);  // the list is placed once it was measured
        ASSERT_TRUE(ui.click(year, wizard_frame));
        frame(wizard_frame);
    };
    pick("FY 2024-25");
    EXPECT_EQ(app.account_wizard->chosen_year, make_date(2024, 4, 1));
    EXPECT_EQ(app.account_wizard->error, error);
    pick("FY 2023-24");
    EXPECT_EQ(app.account_wizard->chosen_year, make_date(2023, 4, 1));
    EXPECT_EQ(app.account_wizard->error, "");
}

}  // namespace
}  // namespace qm
