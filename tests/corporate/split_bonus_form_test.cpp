/*
 * Checks how typed split and bonus forms become corporate actions. Accepted rows go through
 * read_split_bonus_form alone, and the action it returns is compared field by field. Refused rows
 * go through save_split_bonus_form with a test book, which writes the refusal text into the form
 * it was given and must leave the corporate_actions table empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "corporate/corporate_actions_entry.h"
#include "engine/engine_test_support.h"
#include "engine/note_posting_fixture.h"

namespace qm {
namespace {

// The ratio as typed (new:old) becomes a = new, b = old, which the list
// describes in its own words.
TEST(ManualSplits, TheFormReadsTheRatioAsNewForOld) {
    struct Case {
        CorporateActionKind kind;
        const char* ratio;
        const char* a;
        const char* b;
        const char* described;
    };
    // A split is described as 1 to a/b, so 5:1 reads 1:5 and 3:2 reads 1:1.5, while a bonus keeps
    // a:b as typed. Blanks round the numbers are dropped and 10.0 is stored as 10.
    const Case cases[] = {
        {CorporateActionKind::Split, "5:1", "5", "1", "split 1:5"},
        {CorporateActionKind::Split, " 3 : 2 ", "3", "2", "split 1:1.5"},
        {CorporateActionKind::Split, "10.0:1", "10", "1", "split 1:10"},
        {CorporateActionKind::Bonus, "1:2", "1", "2", "bonus 1:2"},
        {CorporateActionKind::Bonus, "1:1", "1", "1", "bonus 1:1"},
        {CorporateActionKind::Bonus, "3:1", "3", "1", "bonus 3:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        auto action = read_split_bonus_form({c.kind, " irctc ", "2022-01-03", c.ratio, ""});
        // Stops the test on a refusal, since the lines below dereference the action.
        ASSERT_TRUE(action) << action.error();
        EXPECT_EQ(action->symbol, "IRCTC");
        EXPECT_EQ(action->ex_date, make_date(2022, 1, 3));
        EXPECT_FALSE(action->record_date);
        EXPECT_EQ(action->kind, c.kind);
        EXPECT_EQ(action->a.to_string(), c.a);
        EXPECT_EQ(action->b.to_string(), c.b);
        EXPECT_EQ(describe_corporate_action(*action), c.described);
    }
}

// Each refusal names the first field, top to bottom, that does not read;
// nothing is stored and the texts stay as typed.
TEST(ManualSplits, TheFormRefusesNamingTheField) {
    constexpr auto Split = CorporateActionKind::Split;
    constexpr auto Bonus = CorporateActionKind::Bonus;
    struct Case {
        const char* name;
        SplitBonusForm form;
        std::string_view error;
    };
    // The ratios 1:5 and 2:2 can be read but are still refused for a split, which must end with
    // more shares than it began, so they get their own message. A bonus of 1:2 or 1:1 is accepted
    // above.
    const Case cases[] = {
        {"no symbol", {Split, "  ", "03-01-2022", "5:1", ""}, SPLIT_BONUS_SYMBOL_REFUSAL},
        {"no symbol before a bad date", {Bonus, "", "soon", "x", ""}, SPLIT_BONUS_SYMBOL_REFUSAL},
        {"no date", {Split, "IRCTC", "", "5:1", ""}, SPLIT_BONUS_DATE_REFUSAL},
        {"impossible date", {Split, "IRCTC", "31-02-2022", "5:1", ""}, SPLIT_BONUS_DATE_REFUSAL},
        {"one number", {Split, "IRCTC", "03-01-2022", "5", ""}, SPLIT_BONUS_RATIO_REFUSAL},
        {"zero old", {Split, "IRCTC", "03-01-2022", "5:0", ""}, SPLIT_BONUS_RATIO_REFUSAL},
        {"negative new", {Bonus, "IRCTC", "03-01-2022", "-1:2", ""}, SPLIT_BONUS_RATIO_REFUSAL},
        {"letters", {Bonus, "IRCTC", "03-01-2022", "one:two", ""}, SPLIT_BONUS_RATIO_REFUSAL},
        {"two colons", {Bonus, "IRCTC", "03-01-2022", "1:2:3", ""}, SPLIT_BONUS_RATIO_REFUSAL},
        {"split into fewer", {Split, "IRCTC", "03-01-2022", "1:5", ""}, SPLIT_RATIO_REFUSAL},
        {"split one for one", {Split, "IRCTC", "03-01-2022", "2:2", ""}, SPLIT_RATIO_REFUSAL},
    };
    test::NoteBook book;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save writes its error into the form, so it gets a copy and the const row stays as
        // the text to compare with.
        SplitBonusForm form = c.form;
        EXPECT_FALSE(save_split_bonus_form(book.book(), form));
        EXPECT_EQ(form.error, c.error);
        EXPECT_EQ(form.ratio, c.form.ratio) << "texts kept";
    }
    // One count after the loop covers all the rows, because they share one book.
    EXPECT_EQ(test::query_int(book.book().db, "SELECT COUNT(*) FROM corporate_actions"), 0);
}

}  // namespace
}  // namespace qm
