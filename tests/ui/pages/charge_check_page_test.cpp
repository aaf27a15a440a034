// The Charge check page: the charges text and the check rows as pure
// functions over tb_notes rows written as the rebuild leaves them, the page
// and its override window in headless frames, and the overrides saved into
// a book rebuilt from a trade book, which the next rebuild applies.
#include "ui/pages/charge_check_page.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/engine_test_support.h"
#include "import/import_entry.h"
#include "support/charge_check_book.h"
#include "support/trade_book_fixtures.h"
#include "ui/pages/entry_test_support.h"
#include "ui/theme.h"

namespace qm {
namespace {

using Rows = std::vector<std::string>;

class ChargeCheckPage : public test::EntryPageTest {
  protected:
    void SetUp() override {
        EntryPageTest::SetUp();
        app_.page = Page::ChargeCheck;
        zerodha_ = find_or_create_broker_account(book(), "ZERODHA", "AB1234")->broker_account_id;
    }
    test::TbNoteRow day(std::string date, Paise net, std::optional<Paise> ledger) {
        test::TbNoteRow row;
        row.broker_account_id = zerodha_;
        row.trade_date = std::move(date);
        row.net = net;
        row.ledger_net = ledger;
        return row;
    }
    std::vector<ChargeCheckRow> year_rows() {
        return load_charge_check_rows(book(), make_date(2024, 4, 1), make_date(2025, 3, 31));
    }
    Rows overrides() {
        return test::query_rows(book().db,
                                "SELECT trade_date, segment, head, amount FROM charge_overrides "
                                "ORDER BY trade_date, head");
    }
    // A second's step, so that the card has faded in.
    void frame() { ui().frame(draw_, 1.0); }
    // The grid fits its columns on its first frame; clicks go by the second.
    void settle() {
        frame();
        frame();
    }
    bool click(std::string_view label) { return ui().click(label, draw_); }
    ChargeOverrideRow& head(std::string_view name) {
        for (ChargeOverrideRow& row : app_.charge_check.editor->rows)
            if (row.head == name) return row;
        throw std::runtime_error("no head");
    }

    int64_t zerodha_ = 0;
    std::function<void()> draw_ = in_window([this] { draw_charge_check_page(app_); });
};

TEST_F(ChargeCheckPage, TheChargesTextYieldsTheNineHeadsAndSkipsWhatDoesNotRead) {
    struct Case {
        const char* text;
        std::vector<ChargeHeadAmount> items;
    };
    const Case cases[] = {
        {"BROKERAGE=2000;IGST=360;PAYIN=5;OTHER=7",
         {{"BROKERAGE", 2000}, {"GST", 360}, {"OTHER", 5}, {"OTHER", 7}}},
        {";;STT;STT=;STT=1a;STT= 5;STT=+-5;EXCH=+15;CGST=-3;gst=4;=9",
         {{"EXCH", 15}, {"OTHER", -3}, {"OTHER", 4}, {"OTHER", 9}}},
        {"SEBI=9223372036854775807;CTT=-9223372036854775808;STAMP=9223372036854775808;"
         "CLEARING=-9223372036854775809;NET=1=2",
         {{"SEBI", std::numeric_limits<Paise>::max()}, {"CTT", std::numeric_limits<Paise>::min()}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ChargeHeadAmount> items;
        std::string_view rest = c.text;
        while (auto item = next_charge_head_amount(rest)) items.push_back(*item);
        EXPECT_EQ(items, c.items);
    }
    const std::pair<Paise, const char*> texts[] = {
        {12345, "123.45"},
        {-50, "-0.50"},
        {0, "0.00"},
        {100000000, "1000000.00"},
        {std::numeric_limits<Paise>::min(), "-92233720368547758.08"}};
    for (const auto& [paise, text] : texts) EXPECT_EQ(plain_rupees_text(paise), text);
}

TEST_F(ChargeCheckPage, RowsAreFlaggedBeyondOneRupeeAfterTakenOrWithoutALedgerFigure) {
    struct Case {
        const char* date;
        std::optional<Paise> ledger;  // against an estimate of -15,020.00
        Paise taken;
        bool corrected;
        bool flagged;
        const char* status;
        const char* difference;
    };
    const Paise net = -1502000;
    const Case cases[] = {
        {"2024-05-02", net + 100, 0, false, false, "ok", "1.00"},
        {"2024-05-03", net - 100, 0, false, false, "ok", "-1.00"},
        {"2024-05-06", net + 101, 0, false, true, "check charges", "1.01"},
        {"2024-05-07", net - 101, 0, false, true, "check charges", "-1.01"},
        {"2024-05-08", net - 455, -355, false, false, "ledger figure", "-4.55"},
        {"2024-05-09", net - 456, -355, false, true, "check charges", "-4.56"},
        {"2024-05-10", std::nullopt, 0, false, true, "not in ledger", ""},
        {"2024-05-13", std::nullopt, -355, true, true, "not in ledger", ""},
        {"2024-05-14", net - 355, -355, true, false, "corrected", "-3.55"},
        {"2024-05-15", std::numeric_limits<Paise>::max(), std::numeric_limits<Paise>::min(), false,
         true, "check charges", "92,23,37,20,36,85,47,758.07"},
    };
    for (const Case& c : cases) {
        test::TbNoteRow row =
            day(c.date, c.ledger == std::numeric_limits<Paise>::max() ? -1 : net, c.ledger);
        row.taken = c.taken;
        row.corrected = c.corrected;
        test::add_tb_note(book(), row);
    }
    // Outside the year: not read.
    test::add_tb_note(book(), day("2025-04-01", net, std::nullopt));

    const std::vector<ChargeCheckRow> rows = year_rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.date);
        EXPECT_EQ(rows[i].trade_date, c.date);
        EXPECT_EQ(rows[i].account_label, "ZERODHA AB1234");
        EXPECT_EQ(charge_check_flagged(rows[i]), c.flagged);
        EXPECT_EQ(charge_check_status_text(charge_check_status(rows[i])), c.status);
        const auto d = charge_check_difference(rows[i]);
        EXPECT_EQ(d ? format_inr(*d) : "", c.difference);
    }
    EXPECT_EQ(count_charge_check_rows(rows), (ChargeCheckCounts{10, 5, 6}));
    EXPECT_EQ(charge_check_summary(count_charge_check_rows(rows)),
              "10 estimated notes in this year \u00B7 5 take the ledger's figure into Brokerage & "
              "Other Trading Expenses \u00B7 6 differ by more than 1.00 (too large to be charges: "
              "Ledger - Trade Book Difference)");
    EXPECT_EQ(charge_check_date_text("2024-05-02"), "02-05-2024");
    EXPECT_EQ(charge_check_date_text("02/05/2024"), "01-01-1970");
}

TEST_F(ChargeCheckPage, OnlyDifferencesShowsTheFlaggedDaysAndAQuietSummaryWhenAllMatch) {
    test::add_tb_note(book(), day("2024-05-15", -1502000, -1501900));
    test::add_tb_note(book(), day("2024-06-03", 845075, 845075));
    ASSERT_TRUE(app_.charge_check.only_differences);
    frame();
    EXPECT_TRUE(ui().find("Charge check (trade books)"));
    EXPECT_TRUE(ui().find("Only differences"));
    for (const char* caption : {"DATE", "ACCOUNT", "SEGMENT", "TRADES", "ESTIMATED NET", "LEDGER",
                                "DIFFERENCE", "STATUS"})
        EXPECT_TRUE(ui().find(caption)) << caption;
    EXPECT_FALSE(ui().find("15-05-2024"));
    EXPECT_FALSE(ui().find("Charges\u2026"));
    const std::string quiet = charge_check_summary({2, 0, 0});
    ASSERT_TRUE(ui().find(quiet));
    EXPECT_EQ(ui().colour_of(quiet), palette_for(false).muted);

    ASSERT_TRUE(click("Only differences"));
    EXPECT_FALSE(app_.charge_check.only_differences);
    frame();
    EXPECT_TRUE(ui().find("15-05-2024"));
    EXPECT_TRUE(ui().find("03-06-2024"));
    EXPECT_EQ(drawn("ok"), 2u);
    EXPECT_EQ(drawn("Charges\u2026"), 2u);

    // A day the ledger does not have is shown with the switch on, once the
    // rows are read again (as after every rebuild).
    test::add_tb_note(book(), day("2024-07-01", 1000, std::nullopt));
    app_.charge_check.only_differences = true;
    frame();
    EXPECT_FALSE(ui().find("01-07-2024"));
    reload_financial_years(app_);
    frame();
    const std::string loud = charge_check_summary({3, 0, 1});
    EXPECT_EQ(ui().colour_of(loud), palette_for(false).warn);
    EXPECT_FALSE(ui().find("15-05-2024"));
    EXPECT_TRUE(ui().find("01-07-2024"));
    EXPECT_TRUE(ui().find("\u2014"));
    EXPECT_EQ(ui().colour_of("not in ledger"), palette_for(false).warn);
    EXPECT_EQ(drawn("Charges\u2026"), 1u);
}

TEST_F(ChargeCheckPage, TheEditorShowsTheEstimateWithTheStoredHeadsAndTheNetWithTypedCharges) {
    test::TbNoteRow row = day("2024-05-15", -1502000, -1502355);
    row.charges = "BROKERAGE=2000;IGST=360;PAYIN=5;OTHER=7";
    test::add_tb_note(book(), row);
    test::run_sql(book().db,
                  "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,amount) "
                  "VALUES(1,'2024-05-15','CASH','STT',1500)");
    app_.charge_check.only_differences = false;
    settle();
    ASSERT_TRUE(click("Charges\u2026"));
    ASSERT_TRUE(app_.charge_check.editor);
    const ChargeOverrideEditor& editor = *app_.charge_check.editor;
    EXPECT_EQ(editor.account_label, "ZERODHA AB1234");
    EXPECT_EQ(editor.trade_date, make_date(2024, 5, 15));
    Rows heads;
    for (const ChargeOverrideRow& r : editor.rows)
        heads.push_back(fmt::format("{} {} {}{}", r.head, r.estimate_text, r.typed_text,
                                    r.entered ? " entered" : ""));
    EXPECT_EQ(heads, (Rows{"BROKERAGE 20.00 20.00", "EXCH 0.00 0.00", "CLEARING 0.00 0.00",
                           "SEBI 0.00 0.00", "STT 0.00 0.00 entered", "CTT 0.00 0.00",
                           "STAMP 0.00 0.00", "OTHER 0.05 0.05", "GST 3.60 3.60"}));
    frame();
    EXPECT_TRUE(
        ui().find("Enter the charges as printed on the contract note. Heads you leave "
                  "unchanged stay estimated."));
    EXPECT_TRUE(ui().find("entered"));
    auto box = ui().find("chg_STT");
    ASSERT_TRUE(box);
    EXPECT_FLOAT_EQ(box->max_x - box->min_x, 110);
    EXPECT_TRUE(
        ui().find("Net with these charges: -15,020.00   \u00B7   ledger: -15,023.55   "
                  "\u00B7   difference: -3.55"));

    head("STT").typed_text = "3.55";
    head("BROKERAGE").typed_text = " ";  // counts 0
    frame();
    EXPECT_TRUE(
        ui().find("Net with these charges: -15,003.55   \u00B7   ledger: -15,023.55   "
                  "\u00B7   difference: -20.00"));
    head("STT").typed_text = "3x";
    frame();
    EXPECT_TRUE(ui().find(
        "Net with these charges: ?   \u00B7   ledger: -15,023.55   \u00B7   difference: \u2014"));
}

TEST_F(ChargeCheckPage, SaveAndRebuildWritesChangedAndEnteredHeadsWhichTheRebuildApplies) {
    test::ZerodhaFill buy;
    buy.trade_date = "2024-05-15";
    buy.exec_time = "2024-05-15T09:20:00";
    auto imported =
        import_broker_file(book(), "tradebook-AB1234-EQ.csv", test::zerodha_tradebook_csv({buy}));
    ASSERT_TRUE(imported) << imported.error();
    rebuild_open_book(app_);
    ASSERT_EQ(year_rows().size(), 1u);
    const ChargeCheckRow estimated = year_rows()[0];
    ASSERT_FALSE(estimated.corrected);
    auto open_editor = [&] {
        app_.charge_check.editor = build_charge_override_editor(book(), year_rows().at(0));
    };
    auto save = [&](ChargeOverrideAction action) {
        app_.status_line.clear();
        act_on_charge_override(app_, action);
    };

    // Nothing changed and nothing stored: nothing written, the books rebuilt.
    open_editor();
    save(ChargeOverrideAction::Save);
    EXPECT_EQ(overrides(), Rows{});
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    EXPECT_FALSE(app_.charge_check.editor);

    // A typed head and a cleared one; the rebuild takes them for the day.
    open_editor();
    head("STT").typed_text = " 20 ";
    head("EXCH").typed_text = "";
    save(ChargeOverrideAction::Save);
    EXPECT_EQ(overrides(),
              (Rows{"2024-05-15 | CASH | EXCH | 0", "2024-05-15 | CASH | STT | 2000"}));
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    const ChargeCheckRow corrected = year_rows().at(0);
    EXPECT_TRUE(corrected.corrected);
    EXPECT_NE(corrected.charges.find("STT=2000"), std::string::npos) << corrected.charges;
    EXPECT_NE(corrected.charges.find("EXCH=0"), std::string::npos) << corrected.charges;

    // Stored heads are written again though unchanged; a typed text that
    // does not read keeps the window and writes nothing.
    open_editor();
    EXPECT_TRUE(head("STT").entered);
    EXPECT_EQ(head("STT").typed_text, "20.00");
    head("CTT").typed_text = "2x";
    const ChargeOverrideEditor kept = *app_.charge_check.editor;
    save(ChargeOverrideAction::Save);
    EXPECT_EQ(app_.status_line, "CTT: '2x' is not an amount");
    ASSERT_TRUE(app_.charge_check.editor);
    EXPECT_EQ(*app_.charge_check.editor, kept);
    head("CTT").typed_text = "0.00";
    save(ChargeOverrideAction::Save);
    EXPECT_EQ(overrides(),
              (Rows{"2024-05-15 | CASH | EXCH | 0", "2024-05-15 | CASH | STT | 2000"}));

    // A failing write changes nothing and does not rebuild.
    test::run_sql(book().db,
                  "CREATE TRIGGER refuse BEFORE INSERT ON charge_overrides BEGIN SELECT "
                  "RAISE(ABORT, 'refused'); END");
    open_editor();
    head("STT").typed_text = "25";
    save(ChargeOverrideAction::Save);
    EXPECT_EQ(app_.status_line, "refused");
    EXPECT_EQ(overrides(),
              (Rows{"2024-05-15 | CASH | EXCH | 0", "2024-05-15 | CASH | STT | 2000"}));
    test::run_sql(book().db, "DROP TRIGGER refuse");

    // Back to estimate removes the day's overrides only.
    test::run_sql(book().db,
                  "INSERT INTO charge_overrides(broker_account_id,trade_date,segment,head,amount) "
                  "VALUES(1,'2024-05-16','CASH','STT',100)");
    open_editor();
    head("STT").typed_text = "99";
    save(ChargeOverrideAction::BackToEstimate);
    EXPECT_EQ(overrides(), Rows{"2024-05-16 | CASH | STT | 100"});
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
    EXPECT_EQ(year_rows().at(0), estimated);

    // A segment the book does not know saves nothing.
    open_editor();
    app_.charge_check.editor->segment = "EQ";
    save(ChargeOverrideAction::BackToEstimate);
    EXPECT_FALSE(app_.charge_check.editor);
    EXPECT_EQ(app_.status_line, "");
    EXPECT_EQ(overrides(), Rows{"2024-05-16 | CASH | STT | 100"});
}

TEST_F(ChargeCheckPage, SaveInTheWindowReportsAnUnreadableAmountAndKeepsIt) {
    test::add_tb_note(book(), day("2024-05-15", -1502000, std::nullopt));
    settle();
    ASSERT_TRUE(click("Charges\u2026"));
    frame();
    ASSERT_TRUE(ui().find("Save & rebuild"));
    head("STT").typed_text = "1O";
    frame();
    ASSERT_TRUE(click("Save & rebuild"));
    EXPECT_EQ(app_.status_line, "STT: '1O' is not an amount");
    frame();
    EXPECT_TRUE(ui().find("Back to estimate"));
    ASSERT_TRUE(click("Back to estimate"));
    EXPECT_FALSE(app_.charge_check.editor);
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
}

TEST_F(ChargeCheckPage, AMergedViewOffersNoCharges) {
    test::add_tb_note(book(), day("2024-05-15", -1502000, std::nullopt));
    frame();
    EXPECT_TRUE(ui().find("Charges\u2026"));
    make_merged();
    frame();
    EXPECT_TRUE(ui().find("15-05-2024"));
    EXPECT_FALSE(ui().find("Charges\u2026"));
}

}  // namespace
}  // namespace qm
