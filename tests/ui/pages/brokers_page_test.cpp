// The Brokers page in headless frames on a fresh book: the empty card, the
// grid of saved brokers, adding (duplicates refused by the store) and
// removing, and the combo box that offers only brokers with in-app login.
#include "ui/pages/brokers_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ui/pages/entry_test_support.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Draws the Brokers page alone over the fixture's book. Tests either click through the page or
// call its functions directly, and read the outcome from the form, the status line and the saved
// rows.
class BrokersPage : public test::EntryPageTest {
  protected:
    // The base class goes first because it prepares the book and the app. The status line is
    // cleared after that, so a message found later comes from the test itself.
    void SetUp() override {
        EntryPageTest::SetUp();
        app_.page = Page::Brokers;
        app_.status_line.clear();
    }
    std::vector<SavedBrokerRow> saved() { return test::must(list_saved_brokers(book()), "list"); }
    // A second's step, so that the card has faded in.
    void frame() { ui().frame(draw_, 1.0); }
    bool click(std::string_view label) { return ui().click(label, draw_); }
    // Fills the form as a user would and calls the function directly, without drawing a frame.
    void add(const char* broker, const char* client) {
        app_.broker_form.broker_code = broker;
        app_.broker_form.client_code = client;
        add_broker_from_form(app_);
    }

    // Built together with the fixture but run only when a frame is drawn, so it always shows app_
    // as it is at that moment.
    std::function<void()> draw_ = in_window([this] { draw_brokers_page(app_); });
};

TEST_F(BrokersPage, WithoutSavedBrokersTheCardSaysSoAndShowsOnlyTheForm) {
    EXPECT_EQ(app_.broker_form.broker_code, "ZERODHA");
    frame();
    EXPECT_TRUE(ui().find("Brokers"));
    EXPECT_TRUE(ui().find("No brokers saved yet."));
    EXPECT_FALSE(ui().find("saved_brokers"));
    EXPECT_FALSE(ui().find("BROKER"));
    EXPECT_TRUE(ui().find("ADD A BROKER"));
    EXPECT_TRUE(ui().find("add_broker"));
    auto box = ui().find("add_broker_client");
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->max_x - box->min_x, 220);
    EXPECT_TRUE(ui().find("Add"));
    EXPECT_TRUE(
        ui().find("Add a broker once per client ID if you hold more than one account there."));
}

TEST_F(BrokersPage, AddingTrimsAndUpperCasesTheClientIdAndRefusesTheSameTwice) {
    struct Case {
        const char* name;
        const char* broker;
        const char* typed;
        const char* status;
        const char* left_in_box;
    };
    // The cases share one book and build on each other: the second is refused because of the
    // first. A missing client ID counts as a value of its own, so it doesn't clash with AB1234. A
    // refused entry stays in the box exactly as typed, with its blanks.
    const Case cases[] = {
        {"first", "ZERODHA", "ab1234", "Saved Zerodha", ""},
        {"same in other case and blanks", "ZERODHA", " AB1234 ",
         "this broker and client ID is already saved", " AB1234 "},
        {"no client ID", "ZERODHA", "", "Saved Zerodha", ""},
        {"second account at the broker", "ZERODHA", "cd5678", "Saved Zerodha", ""},
        {"another broker", "FYERS", "XA1234", "Saved Fyers", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add(c.broker, c.typed);
        EXPECT_EQ(app_.status_line, c.status);
        EXPECT_EQ(app_.broker_form.client_code, c.left_in_box);
        EXPECT_EQ(app_.broker_form.broker_code, c.broker);
    }
    std::vector<std::string> rows;
    for (const SavedBrokerRow& r : saved()) rows.push_back(r.broker + " " + r.client_code);
    // Sorted by broker and then by client ID, not in the order of adding. The entry that ends in a
    // blank is the Zerodha row without a client ID, which comes before the others.
    EXPECT_EQ(rows, (std::vector<std::string>{"FYERS XA1234", "ZERODHA ", "ZERODHA AB1234",
                                              "ZERODHA CD5678"}));

    frame();
    EXPECT_FALSE(ui().find("No brokers saved yet."));
    for (const char* caption : {"BROKER", "CLIENT ID", "IN-APP LOGIN"})
        EXPECT_TRUE(ui().find(caption)) << caption;
    // The last case left the form on FYERS, so these three are the rows of the table and not the
    // choice in the combo box.
    EXPECT_EQ(drawn("Zerodha"), 3u);
    EXPECT_EQ(drawn("Remove"), 4u);
    EXPECT_EQ(drawn("\u2014"), 1u);  // the empty client ID
    EXPECT_TRUE(ui().find("AB1234"));
    EXPECT_EQ(drawn("Available"), 4u);
}

TEST_F(BrokersPage, ABrokerWithoutInAppLoginReadsNotYetAndCannotBeChosen) {
    ASSERT_TRUE(add_saved_broker(book(), "UPSTOX", "U1"));  // as the account wizard saves it
    ASSERT_TRUE(add_saved_broker(book(), "ZERODHA", "AB1234"));
    frame();
    EXPECT_TRUE(ui().find("Upstox"));
    // Compared with alpha included, which works because a frame here steps a whole second and the
    // card is fully visible.
    EXPECT_EQ(ui().colour_of("Not yet"), palette_for(false).muted);
    EXPECT_EQ(ui().colour_of("Available"), palette_for(false).good);

    // The list is hoverable from the frame after it first shows.
    ASSERT_TRUE(click("add_broker"));
    frame();
    EXPECT_TRUE(ui().find("Upstox"));
    // The click succeeds as soon as the label is found, so the refusal shows only in the broker
    // code, which stays the same.
    ASSERT_TRUE(click("5paisa"));  // listed, disabled
    EXPECT_EQ(app_.broker_form.broker_code, "ZERODHA");
    ASSERT_TRUE(click("Dhan"));
    EXPECT_EQ(app_.broker_form.broker_code, "DHAN");
    frame();
    // This broker isn't saved, so its name could only come from the open list.
    EXPECT_FALSE(ui().find("Angel One"));  // the list closed
}

TEST_F(BrokersPage, AddClearsTheBoxKeepsTheBrokerAndRemoveTakesOnlyItsRow) {
    app_.broker_form.broker_code = "FYERS";
    app_.broker_form.client_code = "xa1234";
    frame();
    ASSERT_TRUE(click("Add"));
    EXPECT_EQ(app_.status_line, "Saved Fyers");
    EXPECT_EQ(app_.broker_form.client_code, "");
    EXPECT_EQ(app_.broker_form.broker_code, "FYERS");
    frame();
    EXPECT_TRUE(ui().find("XA1234"));

    // Saved straight to the store, so the table has two rows and removing one can be seen to spare
    // the other.
    ASSERT_TRUE(add_saved_broker(book(), "ZERODHA", "AB1234"));
    frame();
    ASSERT_EQ(drawn("Remove"), 2u);
    app_.status_line.clear();
    ASSERT_TRUE(click("Remove"));  // the first row: Fyers
    // A successful removal says nothing; only a failure writes to the status line.
    EXPECT_EQ(app_.status_line, "");
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].broker, "ZERODHA");
    frame();
    EXPECT_FALSE(ui().find("XA1234"));
}

TEST_F(BrokersPage, AStoreFailureIsTheStatusLineAndTheFormStays) {
    // Without the table every read and write of saved brokers fails.
    test::run_sql(book().db, "DROP TABLE saved_brokers");
    frame();
    // A list that can't be read looks the same as an empty one.
    EXPECT_TRUE(ui().find("No brokers saved yet."));
    add("ZERODHA", "AB1234");
    EXPECT_NE(app_.status_line.find("saved_brokers"), std::string::npos) << app_.status_line;
    // The entry is kept, so it can be tried again without typing it anew.
    EXPECT_EQ(app_.broker_form.client_code, "AB1234");
    app_.status_line.clear();
    // The id needn't belong to a row, since the statement already fails on the missing table.
    remove_saved_broker(app_, 1);
    EXPECT_NE(app_.status_line.find("saved_brokers"), std::string::npos) << app_.status_line;
}

}  // namespace
}  // namespace qm
