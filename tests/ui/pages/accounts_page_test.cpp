/*
 * Checks the page on two levels, over a fresh book that the shared fixture opens. The add and
 * rename tests call the page's functions directly and read the outcome from app_.status_line, the
 * form fields and the database. The drawing tests run headless frames, find things by label and
 * click them, so they also show that the buttons reach those same functions. App is the state
 * shared by both: opening a rename fills rename_text and rename_account_id, and saving empties
 * rename_text again.
 */
#include "ui/pages/accounts_page.h"

#include <gtest/gtest.h>

#include "ui/pages/entry_test_support.h"

namespace qm {
namespace {

class ChartOfAccountsPage : public test::EntryPageTest {
  protected:
    // Compares names exactly and returns the first match, or nothing when there is none. The add
    // test dereferences the result at once, so the group it asks for must be one that a new book
    // has.
    std::optional<int64_t> group_named(std::string_view name) {
        for (const AccountGroup& g : list_account_groups(book()))
            if (g.name == name) return g.id;
        return std::nullopt;
    }
    // Reads the stored name from the database rather than from the page's state, so a rename that
    // only changed the screen would be noticed. An id without a row gives an empty string.
    std::string name_of(int64_t id) {
        return test::must(
                   book().db.query_one<std::string>("SELECT name FROM accounts WHERE id=?1", id),
                   "name")
            .value_or("");
    }
};

TEST_F(ChartOfAccountsPage, GroupsComeByNatureAndSortAndEachNatureHasItsType) {
    const std::vector<AccountGroup> groups = list_account_groups(book());
    ASSERT_EQ(groups.size(), 17u);
    EXPECT_EQ(groups.front().name, "Investments");
    EXPECT_EQ(groups.front().nature, 'A');
    EXPECT_EQ(groups.back().name, "Duties & Taxes");
    EXPECT_EQ(groups.back().nature, 'L');
    // E and X share the label Expense, so a label can't be turned back into a nature.
    const std::pair<char, std::string_view> types[] = {
        {'A', "Asset"}, {'L', "Liability"}, {'I', "Income"}, {'E', "Expense"}, {'X', "Expense"}};
    for (const auto& [nature, label] : types) EXPECT_EQ(account_type_label(nature), label);
}

TEST_F(ChartOfAccountsPage, AddingNeedsAGroupAndANameNoOtherAccountHasInAnyCase) {
    const int64_t banks = *group_named("Bank Accounts");
    struct Case {
        const char* name;
        std::optional<int64_t> group;
        std::string typed;
        std::string status;
        std::string name_after;
    };
    // The cases run in order on one book: the third adds the account that the fourth then collides
    // with. An empty status marks a message that comes from the database and is checked only in
    // part.
    const Case cases[] = {
        {"no group", std::nullopt, "HDFC Bank 1234", "choose a group", "HDFC Bank 1234"},
        {"only spaces", banks, "   ", "account name is empty", "   "},
        {"added", banks, "HDFC Bank 1234", "Account added", ""},
        {"same name in other case", banks, "hdfc bank 1234", "", "hdfc bank 1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.new_account_group = c.group;
        app_.new_account_name = c.typed;
        add_account_from_form(app_);
        if (c.status.empty()) {
            EXPECT_TRUE(app_.status_line.starts_with("could not add account: "))
                << app_.status_line;
            EXPECT_NE(app_.status_line.find("UNIQUE"), std::string::npos) << app_.status_line;
        } else {
            EXPECT_EQ(app_.status_line, c.status);
        }
        // A refused name stays in the box as it was typed, blanks included, and only a successful
        // add empties it. The chosen group stays in both cases.
        EXPECT_EQ(app_.new_account_name, c.name_after);
        EXPECT_EQ(app_.new_account_group, c.group);
    }
    // LIKE ignores the case of ASCII letters, so this would count a second spelling too. One row
    // shows that the refused add stored nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts WHERE name LIKE 'hdfc bank 1234'"), 1);
}

TEST_F(ChartOfAccountsPage, ARenameStoresTheTrimmedNameRefusesBlanksAndClosesEitherWay) {
    const int64_t bank = account("BANK");
    struct Case {
        const char* name;
        std::string typed;
        std::string status;
        std::string stored;
    };
    // The first case stores the new name and the other two must leave it alone. The last one
    // collides with the existing Cash account although its case differs.
    const Case cases[] = {
        {"trimmed", " HDFC Bank 1234 ", "Renamed", "HDFC Bank 1234"},
        {"blanks", "   ", "account name is empty", "HDFC Bank 1234"},
        {"used by another account", "cash", "", "HDFC Bank 1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled anew for each case, so that finding it empty afterwards proves it was dropped in
        // this round, even when the save was refused.
        app_.report_cache = ReportCache{"key", {}};
        open_account_rename(app_, bank, name_of(bank));
        save_account_rename(app_, bank, c.typed);
        if (c.status.empty()) {
            EXPECT_NE(app_.status_line.find("UNIQUE"), std::string::npos) << app_.status_line;
        } else {
            EXPECT_EQ(app_.status_line, c.status);
        }
        EXPECT_EQ(name_of(bank), c.stored);
        EXPECT_FALSE(app_.rename_text);
        EXPECT_FALSE(app_.report_cache);
    }
}

TEST_F(ChartOfAccountsPage, RenameOnASecondAccountReplacesTheText) {
    open_account_rename(app_, account("BANK"), "Bank Account");
    *app_.rename_text = "half typed";
    // Opening a second rename without saving the first drops the half-typed text and moves the id
    // along with it, so the old text can't be saved on the new account.
    open_account_rename(app_, account("CASH"), "Cash");
    EXPECT_EQ(app_.rename_account_id, account("CASH"));
    EXPECT_EQ(app_.rename_text, "Cash");
}

TEST_F(ChartOfAccountsPage, AMergedViewShowsTheTableOnly) {
    auto draw = in_window([&] { draw_chart_of_accounts_page(app_); });
    // Drawn once before merging, so the missing controls later are due to the merged view and not
    // to labels that were never there.
    ui().frame(draw);
    EXPECT_TRUE(ui().find("New account"));
    EXPECT_TRUE(ui().find("Rename"));
    make_merged();
    ui().frame(draw);
    EXPECT_TRUE(ui().find("Bank Account"));
    EXPECT_TRUE(ui().find("Asset"));
    EXPECT_FALSE(ui().find("New account"));
    EXPECT_FALSE(ui().find("Add"));
    EXPECT_FALSE(ui().find("Rename"));
}

TEST_F(ChartOfAccountsPage, RenameOpensABoxAndSaveStoresIt) {
    auto draw = in_window([&] { draw_chart_of_accounts_page(app_); });
    // The table fits its columns on its first frame; clicks go by the second.
    ui().frame(draw);
    ui().frame(draw);
    ASSERT_TRUE(ui().click("Rename", draw));
    ASSERT_TRUE(app_.rename_text);
    ui().frame(draw);
    auto box = ui().find("rename");
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->max_x - box->min_x, 280);
    *app_.rename_text = "  Kotak 99 ";
    // Kept before the save, because the test clicks whichever Rename is found first and doesn't
    // know beforehand which account that is.
    const int64_t id = app_.rename_account_id;
    ui().frame(draw);
    ASSERT_TRUE(ui().click("Save", draw));
    EXPECT_EQ(app_.status_line, "Renamed");
    EXPECT_EQ(
        test::must(book().db.query_one<std::string>("SELECT name FROM accounts WHERE id=?1", id),
                   "name"),
        "Kotak 99");
    // The add form was left untouched, so the refusal for the missing group shows that the button
    // reaches it.
    ASSERT_TRUE(ui().click("Add", draw));
    EXPECT_EQ(app_.status_line, "choose a group");
}

}  // namespace
}  // namespace qm
