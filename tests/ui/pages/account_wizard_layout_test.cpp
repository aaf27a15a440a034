// Where the account wizard puts things: its column centred in the window
// with the step's card exactly as wide as the column, and the buttons, the
// title and the chips staying where they are while errors come and go and
// from step to step.
#include <gtest/gtest.h>

#include <functional>

#include "app.h"
#include "db/book_files.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/pages/account_wizard.h"

namespace qm {
namespace {

bool same_place(const LoggedItem& a, const LoggedItem& b) {
    return a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x && a.max_y == b.max_y;
}

class WizardLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        app.account_wizard = new_account_wizard();
        app.account_wizard->known_books = list_books();
        app.account_wizard->name = "Sita Iyer";
        app.account_wizard->pan = "ABCPS4321Q";
    }
    LoggedItem item(std::string_view label) {
        auto found = ui.find(label);
        EXPECT_TRUE(found) << label;
        return found.value_or(LoggedItem{});
    }
    // Frames enough for the step's card to have faded in.
    void settle() {
        for (int i = 0; i < 30; ++i) ui.frame(draw);
    }

    test::FixedToday today{make_date(2025, 6, 15)};
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    std::function<void()> draw = [this] {
        test::draw_in_light_window("wizard", [this] { show_account_wizard(app); });
    };
};

TEST_F(WizardLayout, TheColumnIsCentredAndTheCardIsAsWideAsIt) {
    for (const float width : {1280.0f, 900.0f}) {
        SCOPED_TRACE(width);
        ui.set_display_size(width, 820);
        settle();
        const LoggedItem mark = item("brand_mark");
        const LoggedItem card = item("wizard_step");
        const LoggedItem next = item("Next ›");
        EXPECT_NEAR(card.max_x - card.min_x, 680, 0.5f);
        EXPECT_NEAR((card.min_x + card.max_x) / 2, width / 2, 1.0f);
        EXPECT_FLOAT_EQ(mark.min_x, card.min_x);
        EXPECT_NEAR(next.max_x, card.max_x, 0.5f);
        EXPECT_GE(card.max_y - card.min_y, 300);
    }
}

TEST_F(WizardLayout, ButtonsTitleAndChipsKeepTheirPlace) {
    test::make_book(test::book_request("Asha Rao", false, "ABCPR1111K"));
    app.account_wizard->known_books = list_books();
    settle();
    const LoggedItem mark = item("brand_mark");
    const LoggedItem next = item("Next ›");
    const LoggedItem cancel = item("Cancel");
    const LoggedItem delivery = item("Delivery shares");

    // The refusal under the PAN field and the error above the buttons.
    app.account_wizard->pan = "ABCPR1111K";
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Next ›", draw));
    ui.frame(draw);
    ASSERT_FALSE(app.account_wizard->error.empty());
    ASSERT_TRUE(ui.find(app.account_wizard->error));
    EXPECT_TRUE(same_place(item("Next ›"), next));
    EXPECT_TRUE(same_place(item("Cancel"), cancel));
    EXPECT_TRUE(same_place(item("Delivery shares"), delivery));

    // Every step: the title and chips stand where they stood.
    for (const int step : {1, 2}) {
        SCOPED_TRACE(step);
        app.account_wizard->step = step;
        app.account_wizard->error.clear();
        settle();
        EXPECT_TRUE(same_place(item("brand_mark"), mark));
        const LoggedItem forward = item(step == 1 ? "Next ›" : "Create account");
        app.account_wizard->error = "an account with this name already exists: Sita Iyer";
        ui.frame(draw);
        EXPECT_TRUE(same_place(item(step == 1 ? "Next ›" : "Create account"), forward));
    }
}

}  // namespace
}  // namespace qm
