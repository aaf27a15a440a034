/*
 * Checks manual voucher entry from the form's plain functions up to clicks on the drawn page. The
 * tests share the app's voucher form and the fixture's book: texts go into the form, a save turns
 * them into signed paise amounts in the book, and the status line tells the outcome. An empty line
 * list marks a form that has to be filled afresh, so a successful save and the removal of the last
 * line both lead to the same new form on the next prepare. A refused save must leave both the book
 * and the form as they were.
 */
#include "ui/pages/new_voucher_page.h"

#include <gtest/gtest.h>

#include "ui/pages/entry_test_support.h"

namespace qm {
namespace {

class NewVoucherPage : public test::EntryPageTest {
  protected:
    // The account is optional so that a case can pass {} for a line on which none has been chosen.
    VoucherFormLine line(std::optional<int64_t> account, std::string debit, std::string credit) {
        return VoucherFormLine{account, std::move(debit), std::move(credit)};
    }
};

TEST_F(NewVoucherPage, AnEmptyLineListFillsTheFormAfreshAndAnyOtherIsKept) {
    // The old date, type and narration are there to be overwritten; the empty list in last place
    // is what triggers the refill.
    VoucherForm form{"01-01-2024", "Contra", "old", {}};
    prepare_voucher_form(form);
    EXPECT_EQ(form.date_text, "10-06-2025");
    EXPECT_EQ(form.vtype, "Journal");
    EXPECT_EQ(form.narration, "");
    ASSERT_EQ(form.lines.size(), 2u);
    EXPECT_FALSE(form.lines[0].account);
    EXPECT_EQ(form.lines[1].debit_text, "");

    form.narration = "typed";
    // One line is fewer than a fresh form has, yet the list is not empty, so prepare must neither
    // refill the form nor top it up to two lines.
    form.lines.resize(1);
    prepare_voucher_form(form);
    EXPECT_EQ(form.narration, "typed");
    EXPECT_EQ(form.lines.size(), 1u);
}

TEST_F(NewVoucherPage, TotalsCountUnreadableTextsAsZeroAndTheBalanceTextFollowsThem) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> amounts;
        Paise debit, credit;
        BalanceText::Kind kind;
        std::string text;
    };
    // The difference is debit less credit: 100000 - 125050 paise gives -250.50, and 1000 - 200
    // gives 8.00. In the last case one line carries both sides, and each side counts towards its
    // own total.
    const Case cases[] = {
        {"equal and positive",
         {{"100", ""}, {"", "100.00"}},
         10000,
         10000,
         BalanceText::Kind::Balanced,
         "Balanced"},
        {"all empty", {{"", ""}, {"", ""}}, 0, 0, BalanceText::Kind::None, ""},
        {"digits then letters", {{"12abc", ""}, {"", ""}}, 0, 0, BalanceText::Kind::None, ""},
        {"larger credits",
         {{"1,000", ""}, {"", "1,250.50"}},
         100000,
         125050,
         BalanceText::Kind::Difference,
         "Difference ₹ -250.50"},
        {"larger debits",
         {{"10", "2"}},
         1000,
         200,
         BalanceText::Kind::Difference,
         "Difference ₹ 8.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoucherForm form;
        // The lines have no account, which shows that the totals do not wait for one to be chosen.
        for (const auto& [debit, credit] : c.amounts) form.lines.push_back(line({}, debit, credit));
        const AmountTotals totals = voucher_form_totals(form);
        EXPECT_EQ(totals.debit, c.debit);
        EXPECT_EQ(totals.credit, c.credit);
        // Equal totals are called balanced when they are above zero; 0 against 0 gives no text, so
        // an untouched form makes no claim.
        const BalanceText text = voucher_balance_text(totals);
        EXPECT_EQ(text.kind, c.kind);
        EXPECT_EQ(text.text, c.text);
    }
}

TEST_F(NewVoucherPage, ASaveThatIsRefusedSaysWhyPostsNothingAndKeepsTheForm) {
    const int64_t bank = account("BANK");
    const int64_t cash = account("CASH");
    struct Case {
        const char* name;
        std::string date;
        std::vector<VoucherFormLine> lines;
        std::string status;
    };
    // The first case also lacks an account, so its message proves that the date is checked before
    // the lines. The unbalanced case is 10000 - 9900 = 100, which this message gives in paise. In
    // the last case 12abc counts as zero, so its missing account is not complained about.
    const Case cases[] = {
        {"the date comes first",
         "31-02-2025",
         {line({}, "100", ""), line(cash, "", "100")},
         "enter the date as DD-MM-YYYY"},
        {"amount without account",
         "05-06-2025",
         {line({}, "100", ""), line(cash, "", "100")},
         "choose an account on every line with an amount"},
        {"unbalanced",
         "05-06-2025",
         {line(bank, "100.00", ""), line(cash, "", "99.00")},
         "voucher does not balance (difference 100 paise)"},
        {"all empty", "05-06-2025", {line({}, "", ""), line({}, "", "")}, "voucher has no amounts"},
        {"only unreadable",
         "05-06-2025",
         {line({}, "12abc", ""), line({}, "", "")},
         "voucher has no amounts"},
    };
    // Counted once before the loop, so a voucher posted by one case would also fail the cases
    // after it.
    const int64_t before = scalar("SELECT COUNT(*) FROM vouchers");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.voucher_form = VoucherForm{c.date, "Payment", "rent", c.lines};
        save_voucher_form(app_);
        EXPECT_EQ(app_.status_line, c.status);
        EXPECT_EQ(app_.voucher_form.date_text, c.date);
        EXPECT_EQ(app_.voucher_form.lines.size(), c.lines.size());
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM vouchers"), before);
    }
}

TEST_F(NewVoucherPage, ASaveStoresTheChosenTypeAndNonZeroLinesWithoutARebuild) {
    const int64_t bank = account("BANK");
    const int64_t cash = account("CASH");
    // A generated voucher a rebuild would remove (there is nothing it came from).
    test::run_sql(book().db,
                  "INSERT INTO vouchers(date,vtype,narration,source) "
                  "VALUES('2024-05-01','Journal','from a note','CN')");
    // A filled cache is planted so that its removal by the save can be seen below.
    app_.report_cache = ReportCache{"key", {}};
    // Two of the four lines should be stored. 100 against 100 nets to zero and 12abc reads as
    // zero, so both are left out, and their missing accounts do not stop the save.
    app_.voucher_form = VoucherForm{"05-06-2025",
                                    "Receipt",
                                    "cash deposited",
                                    {line(bank, "1,500.00", ""), line({}, "100", "100"),
                                     line(cash, "", "1500"), line({}, "12abc", "")}};
    save_voucher_form(app_);

    // The source is part of the query because the book also holds the generated voucher inserted
    // above.
    const int64_t id = scalar("SELECT MAX(id) FROM vouchers WHERE source='MANUAL'");
    EXPECT_EQ(app_.status_line, fmt::format("Voucher #{} saved", id));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vouchers WHERE source='CN'"), 1);
    auto head = test::must(book().db.query_one<std::tuple<std::string, std::string, std::string>>(
                               "SELECT date, vtype, narration FROM vouchers WHERE id=?1", id),
                           "head");
    // The query may find no row, so this check has to come before the value is read.
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, std::make_tuple(std::string("2025-06-05"), std::string("Receipt"),
                                     std::string("cash deposited")));
    using Line = std::tuple<int64_t, int64_t, std::string>;
    // Debits are stored as positive paise and credits as negative, so 1,500.00 becomes 150000 and
    // -150000.
    EXPECT_EQ(lines_of(id), (std::vector<Line>{{bank, 150000, ""}, {cash, -150000, ""}}));
    // The form starts afresh; the years were reloaded with the cache dropped.
    EXPECT_TRUE(app_.voucher_form.lines.empty());
    EXPECT_FALSE(app_.report_cache);
    // 5 June 2025 lies in the financial year that starts on 1 April 2025, and that year has to
    // come first in the list.
    EXPECT_EQ(app_.financial_years.front(), financial_year_bounds(make_date(2025, 4, 1)));
    prepare_voucher_form(app_.voucher_form);
    EXPECT_EQ(app_.voucher_form.date_text, "10-06-2025");
}

TEST_F(NewVoucherPage, ALineRefusedPartWayLeavesNoPartOfTheVoucher) {
    const int64_t bank = account("BANK");
    const int64_t cash = account("CASH");
    // The trigger lets the debit through and aborts on the negative amount. With the debit line
    // first, the failure comes after part of the voucher was written, so the zero counts below
    // show that the whole save was undone.
    test::run_sql(book().db,
                  "CREATE TRIGGER refuse_credit BEFORE INSERT ON voucher_lines WHEN NEW.amount < 0 "
                  "BEGIN SELECT RAISE(ABORT, 'credit refused'); END");
    app_.voucher_form =
        VoucherForm{"05-06-2025", "Journal", "", {line(bank, "10", ""), line(cash, "", "10")}};
    save_voucher_form(app_);
    EXPECT_NE(app_.status_line.find("credit refused"), std::string::npos) << app_.status_line;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vouchers"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM voucher_lines"), 0);
    // The typed lines stay in the form, so the user can try again.
    EXPECT_EQ(app_.voucher_form.lines.size(), 2u);
}

TEST_F(NewVoucherPage, RemovingEveryLineGivesTheNextFrameAFreshForm) {
    app_.voucher_form = VoucherForm{"01-01-2024", "Payment", "old", {{}, {}}};
    auto draw = in_window([&] { draw_new_voucher_frame(app_); });
    // The grid fits its columns on its first frame; clicks go by the second.
    ui().frame(draw);
    ui().frame(draw);
    EXPECT_TRUE(ui().find("vacc0") && ui().find("vacc1"));
    ASSERT_TRUE(ui().click("Remove", draw));
    EXPECT_EQ(app_.voucher_form.lines.size(), 1u);
    // One line is left, so the form still counts as in use and keeps its old texts.
    EXPECT_EQ(app_.voucher_form.narration, "old");
    ASSERT_TRUE(ui().click("Remove", draw));
    // The click empties the list; a further frame is drawn so that the page prepares the form
    // again before it is checked.
    ui().frame(draw);
    EXPECT_EQ(app_.voucher_form.date_text, "10-06-2025");
    EXPECT_EQ(app_.voucher_form.vtype, "Journal");
    EXPECT_EQ(app_.voucher_form.narration, "");
    EXPECT_EQ(app_.voucher_form.lines.size(), 2u);

    // "Add line" adds at once; the totals and the balance text follow the boxes.
    ASSERT_TRUE(ui().click("Add line", draw));
    EXPECT_EQ(app_.voucher_form.lines.size(), 3u);
    app_.voucher_form.lines[0].debit_text = "100";
    app_.voucher_form.lines[1].credit_text = "100";
    ui().frame(draw);
    EXPECT_TRUE(ui().find("Balanced"));
    EXPECT_TRUE(ui().find("100.00"));
    // The unreadable text adds nothing, so the difference comes from the other two lines: 100 -
    // 150 = -50.00.
    app_.voucher_form.lines[2].credit_text = "12abc";
    app_.voucher_form.lines[1].credit_text = "150";
    ui().frame(draw);
    EXPECT_TRUE(ui().find("Difference ₹ -50.00"));
}

TEST_F(NewVoucherPage, SaveVoucherPostsThroughTheForm) {
    app_.voucher_form = VoucherForm{"05-06-2025", "Contra", "", {}};
    // With lines already present the first frame does not refill the form, so the type Contra
    // survives until the save.
    app_.voucher_form.lines.push_back({account("BANK"), "10", ""});
    app_.voucher_form.lines.push_back({account("CASH"), "", "10"});
    auto draw = in_window([&] { draw_new_voucher_frame(app_); });
    ui().frame(draw);
    ASSERT_TRUE(ui().click("Save voucher", draw));
    // The text before the ending holds the new voucher's number, which this test does not fix.
    EXPECT_TRUE(app_.status_line.ends_with(" saved")) << app_.status_line;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM vouchers WHERE vtype='Contra'"), 1);
}

}  // namespace
}  // namespace qm
