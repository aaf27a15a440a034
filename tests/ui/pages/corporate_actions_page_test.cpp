/*
 * Drives the corporate actions page frame by frame without a screen and checks both the drawn text
 * and the rows left in the corporate_actions table. State goes in through SQL or through the form
 * held in app_.corporate_actions_page.form; page() then draws it, and ui() finds the labels of the
 * drawn items. A change made by SQL or by a click needs one more frame before its new text can be
 * looked up. Reading, saving and deleting are also called directly, for cases the page itself does
 * not offer.
 */
#include "ui/pages/corporate_actions_page.h"

#include <gtest/gtest.h>

#include "support/book_builder.h"
#include "support/must.h"
#include "ui/pages/setup_book_fixture.h"
#include "ui/theme.h"

namespace qm {
namespace {

class CorporateActionsPage : public test::SetupBookTest {
  protected:
    // The base SetUp runs first, so the page chosen here stands whatever the base did to app_.
    void SetUp() override {
        test::SetupBookTest::SetUp();
        app_.page = Page::CorporateActions;
    }
    // One frame of the page; the fetch starter only records its calls.
    std::function<void()> page() {
        // The closure holds this, so it may run only while the fixture lives. The recorder starts
        // no job, which leaves corporate_actions_job to the test.
        return in_window([this] {
            draw_corporate_actions_page(
                app_, RepaintHandle(),
                [this](App&, const RepaintHandle&, bool force) { fetches_.push_back(force); });
        });
    }
    // Keeps the order in which the query returns the actions, so one comparison checks sorting and
    // wording together, apart from any drawing.
    std::vector<std::string> listed() {
        std::vector<std::string> rows;
        for (const CorporateAction& a : corporate_actions_for_symbols(book(), must_symbols())) {
            rows.push_back(fmt::format("{} {} {}", iso_date(a.ex_date), a.symbol,
                                       describe_corporate_action(a)));
        }
        return rows;
    }
    std::set<std::string> must_symbols() {
        return test::must(load_book_symbols(book()), "symbols");
    }
    // Joins nine columns so that one comparison covers the whole stored row. In SQL, || with a
    // NULL makes the whole text NULL, so a column left unset cannot slip through.
    std::string merger_row() {
        return text(
            "SELECT symbol||'|'||ex_date||'|'||record_date||'|'||kind||'|'||a||'|'||b||'|'||"
            "subject||'|'||source||'|'||into_symbol FROM corporate_actions WHERE kind='MERGER'");
    }
    // Opens the form through its button, then replaces all its texts at once instead of typing
    // them. The first frame puts the button on the screen for the click to find. It returns void
    // because the ASSERT macros need that.
    void open_form(AmalgamationForm form) {
        ui().frame(page());
        ASSERT_TRUE(ui().click("Add amalgamation\u2026", page()));
        ASSERT_TRUE(app_.corporate_actions_page.form);
        *app_.corporate_actions_page.form = std::move(form);
        // Draws the new texts and the form's own buttons, ready for the caller's next click.
        ui().frame(page());
    }

    std::vector<bool> fetches_;
};

TEST_F(CorporateActionsPage, ReadsTheRecordDateInThreeFormsAndRefusesAnIncompleteForm) {
    struct Date_ {
        const char* typed;
        std::optional<Date> read;
    };
    // Day-first dates may use - or /, year-first dates only -, and blanks around the text are
    // dropped. "31-02-2022" has a good shape but names no real day, so it is refused as well.
    const Date_ dates[] = {
        {"07-06-2022", make_date(2022, 6, 7)}, {" 2022-06-07 ", make_date(2022, 6, 7)},
        {"07/06/2022", make_date(2022, 6, 7)}, {"2022/06/07", std::nullopt},
        {"31-02-2022", std::nullopt},          {"", std::nullopt},
    };
    for (const Date_& d : dates) {
        SCOPED_TRACE(d.typed);
        EXPECT_EQ(parse_record_date(d.typed), d.read);
    }

    // Symbols are trimmed and put in capitals, and "13.0" becomes 13 before the subject is built
    // from them. The counts are new shares first, then old: 13 new for every 14 old.
    const AmalgamationForm good{"gallispat", " gallantt ", "13.0", "14", "07-06-2022", ""};
    auto read = read_amalgamation_form(good);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->subject, "Amalgamation: 13 GALLANTT for every 14 GALLISPAT (entered by hand)");
    EXPECT_EQ(read->a.to_string(), "13");
    EXPECT_EQ(read->into_symbol, "GALLANTT");

    struct Refused {
        const char* name;
        AmalgamationForm form;
    };
    // Each form spoils one thing in an otherwise good 13 for 14 amalgamation, so a refusal can
    // only come from that. The pair in different case shows that symbols are compared after their
    // case is evened out.
    const Refused refused[] = {
        {"zero new shares", {"GALLISPAT", "GALLANTT", "0", "14", "07-06-2022", ""}},
        {"negative old shares", {"GALLISPAT", "GALLANTT", "13", "-14", "07-06-2022", ""}},
        {"letters in a number", {"GALLISPAT", "GALLANTT", "13x", "14", "07-06-2022", ""}},
        {"same symbol in other case", {"gallispat", "GALLISPAT", "13", "14", "07-06-2022", ""}},
        {"empty old symbol", {"  ", "GALLANTT", "13", "14", "07-06-2022", ""}},
        {"no date", {"GALLISPAT", "GALLANTT", "13", "14", "June 2022", ""}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // Saving writes its error into the form, so it works on a copy and r.form keeps the typed
        // texts for comparison.
        AmalgamationForm form = r.form;
        EXPECT_FALSE(save_amalgamation_form(book(), form));
        EXPECT_EQ(form.error, AMALGAMATION_REFUSAL);
        EXPECT_EQ(form.old_symbol, r.form.old_symbol) << "texts kept";
    }
    // Counted after the loop: no refusal left a row behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE kind='MERGER'"), 0);
}

TEST_F(CorporateActionsPage, ListsTheActionsOfTheBooksSymbolsNewestFirstWithTheLastFetch) {
    EXPECT_EQ(must_symbols(),
              (std::set<std::string>{"BANKNIFTY24APRFUT", "GALLISPAT", "GOLD24APRFUT", "INFY",
                                     "NIFTY24APRFUT", "NIFTY24JANFUT"}));
    test::run_sql(book().db,
                  "INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,subject,source) VALUES "
                  "('GALLISPAT','2022-01-10','BONUS','1','2','Bonus 1:2','NSE')");
    // The page's symbols were read before: a change of the books drops them.
    ui().frame(page());
    // The INFY split was already in the fixture's book. The bonus added above is older, so it
    // comes second.
    EXPECT_EQ(listed(), (std::vector<std::string>{"2024-07-01 INFY split 1:2",
                                                  "2022-01-10 GALLISPAT bonus 1:2"}));
    EXPECT_TRUE(ui().find("Not fetched yet"));
    EXPECT_TRUE(ui().find("Face value split from Rs 5 to Rs 2.5"));
    EXPECT_TRUE(ui().find("\u2014")) << "no record date";
    EXPECT_FALSE(ui().find("TATASTEEL")) << "never traded";
    EXPECT_FALSE(ui().find("Delete")) << "fetched rows";
    // The page shows dates day first, unlike listed(). A smaller min_y is higher up, so this
    // checks newest first on the screen too.
    const auto infy = ui().find("01-07-2024");
    const auto gallispat = ui().find("10-01-2022");
    ASSERT_TRUE(infy && gallispat);
    EXPECT_LT(infy->min_y, gallispat->min_y);

    // Of the two fetches the later fetched_on counts, 2025-06-30 over 2024-04-02.
    test::run_sql(book().db,
                  "INSERT INTO ca_fetches(fy_start,fetched_on) VALUES('2023-04-01','2024-04-02'),"
                  "('2024-04-01','2025-06-30')");
    ui().frame(page());
    EXPECT_TRUE(ui().find("Last fetched 30-06-2025"));
    // The latest text that does not read as a date is no fetch at all.
    test::run_sql(book().db,
                  "INSERT INTO ca_fetches(fy_start,fetched_on) VALUES('2025-04-01','soon')");
    // "soon" sorts after text that starts with a digit, so it hides the valid 2025-06-30 instead
    // of being passed over.
    ui().frame(page());
    EXPECT_TRUE(ui().find("Not fetched yet"));

    test::run_sql(book().db, "DELETE FROM corporate_actions");
    ui().frame(page());
    EXPECT_TRUE(ui().find("No splits, bonuses or amalgamations for the stocks in these books."));
}

TEST_F(CorporateActionsPage, SavingAnAmalgamationStoresOneManualMergerAndRebuildsOnce) {
    // A fetched merger of the same symbol and date is replaced.
    test::run_sql(book().db,
                  "INSERT INTO corporate_actions(symbol,ex_date,record_date,kind,a,b,subject,"
                  "source,into_symbol) VALUES('GALLISPAT','2022-06-07',NULL,'MERGER','1','1',"
                  "'from NSE','NSE','OTHER')");
    open_form({"gallispat", "gallantt", "13.0", "14", "07/06/2022", ""});
    // Read after the form is open, so the difference is the work of the save alone.
    const size_t before = rebuilds();
    ASSERT_TRUE(ui().click("Save & rebuild", page()));

    EXPECT_FALSE(app_.corporate_actions_page.form) << "closed";
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE kind='MERGER'"), 1);
    // The one typed date fills both ex_date and record_date, and MANUAL is the source that gives
    // the row its Delete button below.
    EXPECT_EQ(merger_row(),
              "GALLISPAT|2022-06-07|2022-06-07|MERGER|13|14|Amalgamation: 13 GALLANTT for every "
              "14 GALLISPAT (entered by hand)|MANUAL|GALLANTT");
    ui().frame(page());
    EXPECT_TRUE(ui().find("merged into GALLANTT, 13 for 14"));
    EXPECT_TRUE(ui().find("Delete"));
}

TEST_F(CorporateActionsPage, ARefusedOrFailedSaveKeepsTheFormAndCancelWritesNothing) {
    open_form({"GALLISPAT", "GALLISPAT", "13", "14", "2022-06-07", ""});
    ASSERT_TRUE(ui().click("Save & rebuild", page()));
    ASSERT_TRUE(app_.corporate_actions_page.form);
    EXPECT_EQ(app_.corporate_actions_page.form->error, AMALGAMATION_REFUSAL);
    // The refusal was set during the click, so another frame draws it before its colour is read.
    ui().frame(page());
    EXPECT_EQ(ui().colour_of(AMALGAMATION_REFUSAL), palette_for(false).warn);

    // The trigger makes the insert fail in the database. With the new symbol corrected the form
    // passes its own checks, so the error shown is the database's text after "Not saved: ".
    test::run_sql(book().db,
                  "CREATE TRIGGER no_mergers BEFORE INSERT ON corporate_actions BEGIN "
                  "SELECT RAISE(ABORT, 'actions are locked'); END");
    app_.corporate_actions_page.form->new_symbol = "GALLANTT";
    const size_t before = rebuilds();
    ASSERT_TRUE(ui().click("Save & rebuild", page()));
    ASSERT_TRUE(app_.corporate_actions_page.form);
    EXPECT_EQ(app_.corporate_actions_page.form->error, "Not saved: actions are locked");
    EXPECT_EQ(rebuilds(), before);

    // "Add amalgamation…" keeps an open form as it is.
    ASSERT_TRUE(ui().click("Add amalgamation\u2026", page()));
    EXPECT_EQ(app_.corporate_actions_page.form->new_symbol, "GALLANTT");
    ASSERT_TRUE(ui().click("Cancel", page()));
    EXPECT_FALSE(app_.corporate_actions_page.form);
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE kind='MERGER'"), 0);
    // The count was taken before the failed save, so this covers that save, the second press of
    // the add button and the cancel.
    EXPECT_EQ(rebuilds(), before);
}

TEST_F(CorporateActionsPage, DeleteRemovesOnlyTheManualRowAndRebuildsOnce) {
    // Both rows share symbol and date and differ in kind and source, so deleting by symbol and
    // date alone would take the fetched one too.
    test::run_sql(book().db,
                  "INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,subject,source) VALUES "
                  "('INFY','2024-09-02','BONUS','1','1','by hand','MANUAL'),"
                  "('INFY','2024-09-02','SPLIT','5','1','same day, fetched','NSE')");
    // The table's columns take their widths from the first frame's contents.
    ui().frame(page());
    ui().frame(page());
    const size_t before = rebuilds();
    ASSERT_TRUE(ui().click("Delete", page()));
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE source='MANUAL'"), 0);
    // Left are the fixture's split of 2024-07-01 and the fetched split of 2024-09-02.
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE symbol='INFY'"), 2);
    ui().frame(page());
    EXPECT_FALSE(ui().find("Delete"));

    // A fetched row is never deleted, even when asked.
    CorporateAction fetched;
    fetched.symbol = "INFY";
    fetched.ex_date = make_date(2024, 9, 2);
    fetched.kind = CorporateActionKind::Split;
    // Called directly, as the page has no button for a fetched row. The key fits the stored split,
    // yet the call succeeds and removes nothing.
    ASSERT_TRUE(delete_manual_corporate_action(book(), fetched));
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE symbol='INFY'"), 2);
}

TEST_F(CorporateActionsPage, UpdateFromNseForcesAFetchAndASpinnerShowsWhileOneRuns) {
    ui().frame(page());
    ASSERT_TRUE(ui().click("Update from NSE", page()));
    // A single entry: drawing the page asked for no fetch of its own, and the button passed force
    // as true.
    EXPECT_EQ(fetches_, std::vector<bool>{true});

    // The sender stays in scope and sends nothing, so the app sees a fetch that is still running.
    auto [sender, receiver] = make_job_channel<CorporateActionsMessage>();
    app_.corporate_actions_job = receiver;
    ui().frame(page());
    EXPECT_FALSE(ui().find("Update from NSE"));
    EXPECT_TRUE(ui().find("Fetching from NSE\u2026"));
    EXPECT_TRUE(ui().find("spinner"));
    EXPECT_EQ(fetches_.size(), 1u);
}

}  // namespace
}  // namespace qm
