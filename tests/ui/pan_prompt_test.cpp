// The PAN prompt in headless frames: the typed PAN kept upper case, the
// check on the trimmed text, Cancel closing the book unopened, a store
// error keeping the prompt, and a saved PAN installing the book for good.
#include "ui/pages/pan_prompt.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Starts each test with an account whose stored PAN is blank and whose prompt is already up. The
// data folder is declared before the app, so it is destroyed after the app and the book it may
// hold.
class PanPromptFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            Book book = test::make_book(test::book_request("No Pan Traders", false, "ABCDE1234F"));
            path = book.path;
            // The book is made with a PAN and blanked by SQL afterwards. The inner block then
            // closes it, so the reopened copy reads the blank value from the file.
            test::run_sql(book.db, "UPDATE meta SET value='' WHERE key='pan'");
        }
        // Adopting a book without a PAN puts up the prompt instead of installing the book.
        adopt_opened_book(app, test::reopen(path));
        ASSERT_TRUE(app.pan_prompt);
    }
    void frame() { ui.frame(draw); }
    bool click(std::string_view label) { return ui.click(label, draw); }

    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    std::filesystem::path path;
    std::function<void()> draw = [this] {
        test::draw_in_light_window("prompt", [this] { show_pan_prompt(app); });
    };
};

using PanPrompt = PanPromptFrames;

TEST_F(PanPrompt, ALowerCasePanWithATrailingSpaceIsShownUpperCasedAndOpensTheBook) {
    frame();
    EXPECT_TRUE(ui.find("No Pan Traders"));
    EXPECT_TRUE(ui.find(
        "This account has no PAN yet. Enter the PAN of the person or firm whose books these are."));
    app.pan_prompt->typed_pan = "abcpe1234f ";
    frame();
    // The text in the field keeps its trailing space; the check and the saved PAN use the trimmed
    // form.
    EXPECT_EQ(app.pan_prompt->typed_pan, "ABCPE1234F ");
    ASSERT_TRUE(click("Save PAN and open"));
    EXPECT_FALSE(app.pan_prompt);
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->pan, "ABCPE1234F");
    EXPECT_EQ(app.book->name, "No Pan Traders");

    // Closes the book and adopts it again from its file, which shows that the PAN was written
    // there and not just kept in memory.
    app.book.reset();
    adopt_opened_book(app, test::reopen(path));
    EXPECT_FALSE(app.pan_prompt);
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->pan, "ABCPE1234F");
}

TEST_F(PanPrompt, AnInvalidPanKeepsThePromptAndItsText) {
    // In turn: a fourth letter that is no PAN holder type, an empty text, three digits where four
    // belong, and a digit in the first place.
    for (const char* typed : {"ABCXE1234F", "", "ABCPE123F", "1BCPE1234F"}) {
        SCOPED_TRACE(typed);
        app.pan_prompt->typed_pan = typed;
        frame();
        ASSERT_TRUE(click("Save PAN and open"));
        ASSERT_TRUE(app.pan_prompt);
        EXPECT_EQ(app.pan_prompt->typed_pan, typed);
        EXPECT_EQ(app.pan_prompt->error, "Enter a valid PAN (e.g. ABCPE1234F)");
        frame();
        EXPECT_TRUE(ui.find("Enter a valid PAN (e.g. ABCPE1234F)"));
        EXPECT_FALSE(app.book);
    }
    // Reads the file afresh: the refused attempts stored nothing.
    EXPECT_EQ(test::reopen(path).pan, "");
}

TEST_F(PanPrompt, ADatabaseErrorKeepsThePromptWithTheStoresMessage) {
    // A temporary trigger belongs to one SQLite connection, so it has to be made on the prompt's
    // own book, and it leaves the file itself unchanged.
    test::run_sql(app.pan_prompt->book.db,
                  "CREATE TEMP TRIGGER no_meta BEFORE INSERT ON main.meta "
                  "BEGIN SELECT RAISE(ABORT, 'meta is read-only'); END");
    app.pan_prompt->typed_pan = "ABCPE1234F";
    frame();
    ASSERT_TRUE(click("Save PAN and open"));
    ASSERT_TRUE(app.pan_prompt);
    // Searches for the message within the error, so any text around it does not matter.
    EXPECT_NE(app.pan_prompt->error.find("meta is read-only"), std::string::npos)
        << app.pan_prompt->error;
    EXPECT_EQ(app.pan_prompt->typed_pan, "ABCPE1234F");
    EXPECT_FALSE(app.book);
    // The PAN in memory must not run ahead of the store when the write fails.
    EXPECT_EQ(app.pan_prompt->book.pan, "");
}

TEST_F(PanPrompt, CancelLeavesTheEarlierBookOrTheHomeScreenAsTheyWere) {
    // Home screen: nothing is open and nothing is written.
    const auto before = test::snapshot(data.path());
    frame();
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(app.pan_prompt);
    EXPECT_FALSE(app.book);
    EXPECT_EQ(test::snapshot(data.path()), before);

    // An open book stays open on its page.
    install_book(app, test::make_book(test::book_request("Open Holder", false, "ABCPE1234F")));
    app.page = Page::Ledger;
    app.status_line = "kept";
    // With another book open, the one without a PAN waits in the prompt and does not replace it
    // yet.
    adopt_opened_book(app, test::reopen(path));
    ASSERT_TRUE(app.pan_prompt);
    frame();
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(app.pan_prompt);
    ASSERT_TRUE(app.book);
    EXPECT_EQ(app.book->name, "Open Holder");
    EXPECT_EQ(app.page, Page::Ledger);
    EXPECT_EQ(app.status_line, "kept");
}

}  // namespace
}  // namespace qm
