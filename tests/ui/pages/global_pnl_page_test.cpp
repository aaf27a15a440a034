/*
 * Tests the Global P&L page from its pure text and value functions up to whole frames, where
 * labels are found and clicked. A fixture fills a book with vouchers, lots and prices before the
 * first frame. Holdings without an exchange close become rows in manual_price_rows; text typed
 * there is valued, and Save writes it to the prices table, which later frames read back. While
 * manual_price_rows holds a value the Current prices window is open, so tests set or check it to
 * follow the window.
 */
#include "ui/pages/global_pnl_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app.h"
#include "db/accounts.h"
#include "db/vouchers.h"
#include "platform/job_channel.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/manual_prices.h"
#include "ui/theme.h"

namespace qm {
namespace {

// A book with capital paid in, one gain, and holdings: ALPHA at two
// brokers, BETA at an exchange close, GAMMA at a price typed earlier,
// DELTA and an instrument without ISIN at cost, and a fund held in
// thousandths of a unit.
struct PageFixture {
    // Declared first so that it outlives the app and the open book, as members are destroyed in
    // reverse order.
    test::TempDataFolder folder;
    test::FixedToday today{make_date(2025, 6, 15)};
    std::unique_ptr<App> app = std::make_unique<App>();
    test::HeadlessUi ui;
    // Counts calls of the callback given to the page in place of a real price download.
    int fetches = 0;
    // Copied from ImGui while a frame is being drawn; the window test needs them later to work out
    // where the close button is.
    float frame_padding = 0, font_size = 0;

    PageFixture() {
        app->book = test::make_book();
        Book& book = *app->book;
        // Newest year first. The page takes its "FY 2024-25 to FY 2025-26" from this list, filled
        // by hand because the book is not put in through install_book.
        app->financial_years = {financial_year_bounds(make_date(2025, 4, 1)),
                                financial_year_bounds(make_date(2024, 4, 1))};
        // Amounts are in paise, with the last separator marking off the rupees: 1'000'00 is
        // 1,000.00.
        post(book, "2024-05-02", "CAPITAL", "BANK", 1'000'00);
        post(book, "2025-05-02", "GAIN_ST", "BANK", -500'00);
        // Seven lots whose costs add up to 225000 paise, the 2,250.00 shown on the page. FUNDX's
        // 1500 is 1.5 units.
        test::run_sql(book.db,
                      "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source,broker) VALUES"
                      "('INE000A01011','ALPHA','2024-05-01',10,12000,'CN','ZERODHA'),"
                      "('INE000A01011','ALPHA','2024-06-01',5,6500,'CN','FYERS'),"
                      "('INE000B01011','BETA','2024-05-01',4,40000,'CN','ZERODHA'),"
                      "('INE000C01011','GAMMA','2024-05-01',2,1000,'CN','ZERODHA'),"
                      "('INE000D01011','DELTA','2024-05-01',10,12500,'CN','ZERODHA'),"
                      "('','UNLISTED','2024-05-01',3,3000,'CN','ZERODHA'),"
                      "('INF000M01011','FUNDX','2024-05-01',1500,150000,'MF','ZERODHA');"
                      "INSERT INTO prices(isin,price,as_of,source) VALUES"
                      "('INE000B01011','110.5','2025-06-13','NSE'),"
                      "('INE000C01011','12.50','2025-06-01','MANUAL');");
    }
    // Gives the credited account -amount and the debited one +amount, so the two lines sum to
    // zero. Both codes and the date are dereferenced unchecked, so they must be valid.
    static void post(Book& book, std::string date, std::string_view credit, std::string_view debit,
                     Paise amount) {
        VoucherDraft draft{*parse_iso_date(date),
                           "Journal",
                           "n",
                           "MANUAL",
                           "",
                           {{"", "", *find_account_id_by_code(book, credit), -amount},
                            {"", "", *find_account_id_by_code(book, debit), amount}}};
        ASSERT_TRUE(post_voucher(book, draft)) << date;
    }
    void draw() {
        frame_padding = ImGui::GetStyle().FramePadding.x;
        font_size = ImGui::GetFontSize();
        test::draw_in_light_window("gp", [&] {
            draw_global_pnl_page(*app, RepaintHandle{}, 0,
                                 [&](App&, const RepaintHandle&) { ++fetches; });
        });
    }
    void frames(int count = 2) {
        for (int i = 0; i < count; ++i) ui.frame([&] { draw(); });
    }
    bool shows(std::string_view text) const { return ui.find(text).has_value(); }
    bool click(std::string_view label) {
        return ui.click(label, [&] { draw(); });
    }
    // Tests type by writing to the returned row's text. The pointer is into the app's own list, so
    // it is good only until that list is rebuilt or reset; null means the window is closed or has
    // no such symbol.
    ManualPriceRow* row(std::string_view symbol) {
        if (!app->manual_price_rows) return nullptr;
        for (ManualPriceRow& r : *app->manual_price_rows) {
            if (r.symbol == symbol) return &r;
        }
        return nullptr;
    }
    // Prices are read as text and in ISIN order, so 12.60 and 12.6 differ while the order of
    // writing does not matter.
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> prices() {
        return *app->book->db
                    .query_all<std::tuple<std::string, std::string, std::string, std::string>>(
                        "SELECT isin,price,as_of,source FROM prices ORDER BY isin");
    }
};

TEST(GlobalPnlPage, PureFigures) {
    App app;
    EXPECT_EQ(global_pnl_subtitle(app), "Since the books began");
    app.financial_years = {financial_year_bounds(make_date(2025, 4, 1)),
                           financial_year_bounds(make_date(2021, 4, 1))};
    // The list runs newest to oldest and the text oldest to newest, so the last entry is named
    // first.
    EXPECT_EQ(global_pnl_subtitle(app), "Since the books began  \u00B7  FY 2021-22 to FY 2025-26");

    // 1,234 over 1,000 is 123.40%; the optional third argument scales it, so 0.5 gives 61.70%. The
    // leading spaces are part of the text.
    EXPECT_EQ(net_invested_percentage(1'234'00, 1'000'00), "   123.40% of net invested");
    EXPECT_EQ(net_invested_percentage(1'234'00, 1'000'00, 0.5f), "   61.70% of net invested");
    // With nothing or less than nothing invested there is no base to divide by, so there is no
    // text.
    EXPECT_FALSE(net_invested_percentage(1'234'00, 0));
    EXPECT_FALSE(net_invested_percentage(1'234'00, -1));

    // The priced count includes the typed prices. In the last case 3 - 1 = 2 are at market, 1 is
    // typed and 5 - 3 = 2 are at cost. Parts that are zero are left out, except "at market".
    struct Case {
        size_t priced, manual, count;
        std::vector<std::string> parts;
    } cases[] = {
        {3, 0, 3, {"3 at market"}},
        {0, 0, 0, {"0 at market"}},
        {3, 1, 5, {"2 at market", "1 at a price you entered", "2 at cost (no price)"}},
    };
    for (const Case& c : cases) {
        BalancesAsOn balances;
        balances.priced_count = c.priced;
        balances.manual_count = c.manual;
        balances.holdings_count = c.count;
        EXPECT_EQ(holdings_note_parts(balances), c.parts);
    }
}

TEST(GlobalPnlPage, PriceRowsOneAKeyWithTypedManualPrices) {
    PageFixture f;
    const auto rows = build_manual_price_rows(*f.app->book, make_date(2025, 6, 15));
    // Seven lots give five rows, sorted by symbol: ALPHA's two lots become one, and BETA is left
    // out because it has an exchange close. GAMMA stays, as its price was typed.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].symbol, "ALPHA");
    // 10 + 5 units at 12,000 + 6,500 paise, across both brokers.
    EXPECT_EQ(rows[0].qty, 15);
    EXPECT_EQ(rows[0].cost, 18'500);
    EXPECT_FALSE(rows[0].manual_price);
    EXPECT_EQ(rows[1].symbol, "DELTA");
    EXPECT_EQ(rows[2].key, "INF000M01011");
    EXPECT_EQ(rows[2].qty_scale, 1000);
    EXPECT_EQ(rows[3].symbol, "GAMMA");
    EXPECT_EQ(rows[3].manual_price, Decimal::parse("12.50"));
    // The text is rebuilt from the decimal, so the stored 12.50 loses its trailing zero.
    EXPECT_EQ(rows[3].text, "12.5");
    // Without an ISIN the symbol serves as the key.
    EXPECT_EQ(rows[4].key, "UNLISTED");

    // A failing read opens an empty list.
    test::run_sql(f.app->book->db, "DROP TABLE prices");
    EXPECT_TRUE(build_manual_price_rows(*f.app->book, make_date(2025, 6, 15)).empty());
}

TEST(GlobalPnlPage, WhatATypedPriceIsWorth) {
    // Ten units costing 125.00, so prices of 12.50, 12.60 and 12.40 give a value equal to, above
    // and below cost.
    ManualPriceRow row{"INE1", "DELTA", 10, 1, 12'500, std::nullopt, ""};
    // The quantity is divided by the scale: 1500 / 1000 is 1.5 units, and at 20 they are worth
    // 30.00, or 3,000 paise.
    ManualPriceRow fund{"INF1", "FUNDX", 1'500, 1000, 150'000, std::nullopt, ""};
    using Kind = ManualPriceValue::Kind;
    // Blank text is Empty, not an error, and outer spaces and thousands commas are accepted. Zero,
    // negative and unreadable prices are Invalid with a value of 0. The seventeen-zero price times
    // ten units would be 1e20 paise, above the 64-bit limit of about 9.2e18.
    struct Case {
        ManualPriceRow* row;
        const char* text;
        Kind kind;
        Paise value;
    } cases[] = {
        {&row, "", Kind::Empty, 0},
        {&row, "   ", Kind::Empty, 0},
        {&row, "12.50", Kind::Valid, 12'500},
        {&row, " 12.60 ", Kind::Valid, 12'600},
        {&row, "12.40", Kind::Valid, 12'400},
        {&row, "0", Kind::Invalid, 0},
        {&row, "-1", Kind::Invalid, 0},
        {&row, "abc", Kind::Invalid, 0},
        {&row, "1,000", Kind::Valid, 10'000'00},
        {&row, "(5)", Kind::Invalid, 0},
        // Beyond the decimal's range once multiplied, and beyond 64-bit paise.
        {&row, "79228162514264337593543950335", Kind::Invalid, 0},
        {&row, "100000000000000000", Kind::Invalid, 0},
        {&fund, "20", Kind::Valid, 3'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.row->text = c.text;
        const ManualPriceValue value = manual_price_value(*c.row);
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.value, c.value);
    }
    // 12,500 paise over 10 units is 12.50 each; the fund's 150,000 over 1.5 units is 1,000.00.
    EXPECT_EQ(average_cost_hint(row), "avg 12.50");
    EXPECT_EQ(average_cost_hint(fund), "avg 1,000.00");
    row.qty = 1;
    EXPECT_EQ(average_cost_hint(row), "avg 125.00");
    // A quantity of zero is treated as one, which avoids a division by zero.
    row.qty = 0;
    EXPECT_EQ(average_cost_hint(row), "avg 125.00");
}

TEST(GlobalPnlPage, SavingWritesRowByRow) {
    PageFixture f;
    Book& book = *f.app->book;
    auto rows = build_manual_price_rows(book, make_date(2025, 6, 15));
    rows[0].text = " 7 ";    // ALPHA: a new price
    rows[1].text = "12.60";  // DELTA
    rows[3].text = "";       // GAMMA: cleared, so deleted
    // FUNDX and UNLISTED keep their empty texts and had no typed price, so saving leaves nothing
    // for them in the table.
    f.app->manual_price_rows = rows;
    // Filled beforehand so that its clearing can be seen: reports worked out with the old prices
    // must not survive the save.
    f.app->report_cache = ReportCache{};
    save_manual_prices(*f.app, make_date(2025, 6, 15));
    // Only ALPHA and DELTA count; the deleted GAMMA price is not among those entered.
    EXPECT_EQ(f.app->status_line, "Prices entered for 2 holding(s)");
    EXPECT_FALSE(f.app->report_cache);
    using Row = std::tuple<std::string, std::string, std::string, std::string>;
    // Spaces around the 7 are gone but 12.60 is stored as typed, dated with the day passed in.
    // BETA's exchange close is not touched.
    EXPECT_EQ(f.prices(), (std::vector<Row>{{"INE000A01011", "7", "2025-06-15", "MANUAL"},
                                            {"INE000B01011", "110.5", "2025-06-13", "NSE"},
                                            {"INE000D01011", "12.60", "2025-06-15", "MANUAL"}}));

    // A failing statement does not stop the others; the last error is told.
    test::run_sql(book.db,
                  "CREATE TRIGGER no_delta BEFORE INSERT ON prices WHEN NEW.isin='INE000D01011' "
                  "BEGIN SELECT RAISE(ABORT,'delta refused'); END");
    rows = build_manual_price_rows(book, make_date(2025, 6, 16));
    for (ManualPriceRow& r : rows) r.text = "9";
    f.app->manual_price_rows = rows;
    save_manual_prices(*f.app, make_date(2025, 6, 16));
    EXPECT_EQ(f.app->status_line, "Prices not saved \u2014 delta refused");
    // BETA's close, DELTA's old price and new ones for ALPHA, FUNDX, GAMMA and UNLISTED make six.
    EXPECT_EQ(f.prices().size(), 6u) << "DELTA kept at its earlier price";
}

TEST(GlobalPnlPage, BalancesCardAndRefresh) {
    PageFixture f;
    f.frames(3);
    EXPECT_TRUE(f.shows("Global P&L"));
    EXPECT_TRUE(f.shows("Since the books began  \u00B7  FY 2024-25 to FY 2025-26"));
    EXPECT_TRUE(f.shows("GLOBAL P&L  \u00B7  SINCE THE BOOKS BEGAN"));
    for (const char* label : {"Money put in", "Less: taken out", "Net invested", "Broker balances",
                              "Holdings", "Open positions & other", "Value today"}) {
        EXPECT_TRUE(f.shows(label)) << label;
    }
    EXPECT_TRUE(f.shows("\u20B9 1,000.00")) << "money put in";
    EXPECT_TRUE(f.shows("1 at market"));
    // Counted per broker, so ALPHA is two holdings: with DELTA, UNLISTED and FUNDX that makes five
    // at cost. This part is a label of its own because clicking it opens the prices window.
    EXPECT_TRUE(f.shows("1 at a price you entered, 5 at cost (no price)"));
    EXPECT_TRUE(f.shows("; cost \u20B9 2,250.00"));
    // The date is that of BETA's close, not of GAMMA's price typed on 1 June.
    EXPECT_TRUE(f.shows("Prices as of 13 Jun 2025"));
    EXPECT_FALSE(f.shows("spinner"));
    for (const char* card : {"GROSS PROFIT", "GLOBAL P&L"}) EXPECT_TRUE(f.shows(card)) << card;
    EXPECT_TRUE(f.shows("Profit & loss"));
    EXPECT_TRUE(
        f.ui.find("Gross profit is the trading result: capital gains and business income "
                  "(intraday, F&O, commodity). Delivery gains already include the charges "
                  "in their cost and proceeds. Charges are the trading expenses: brokerage "
                  "and other note charges, STT / CTT, DP and call & trade charges. Other "
                  "is other income less indirect expenses (dividends, broker credits, AMC, "
                  "interest). Net profit is the books' profit; with holdings at today's "
                  "value it is the Global P&L."));

    ASSERT_TRUE(f.click("Refresh prices"));
    EXPECT_EQ(f.fetches, 1);

    // While the price job runs: a spinner, and nothing to start a second.
    auto [sender, receiver] = make_job_channel<PricesJobResult>();
    // The sender is alive but silent, so the job counts as running for the frame below.
    f.app->prices_job.emplace(receiver);
    f.frames(1);
    EXPECT_TRUE(f.shows("spinner"));
    EXPECT_FALSE(f.shows("Refresh prices"));
}

TEST(GlobalPnlPage, MergedViewsAndEmptyBooks) {
    {
        PageFixture f;
        f.app->book->merged_sources.push_back(BookListEntry{});
        auto [sender, receiver] = make_job_channel<PricesJobResult>();
        // A job is running here as well, yet a merged view shows neither button nor spinner.
        f.app->prices_job.emplace(receiver);
        f.frames(2);
        EXPECT_FALSE(f.shows("Refresh prices"));
        EXPECT_FALSE(f.shows("spinner"));
        ASSERT_TRUE(f.shows("1 at market, 1 at a price you entered, 5 at cost (no price)"));
        // In a merged view the note is a single label. Whether the click lands is not checked;
        // what matters is that no window opens.
        f.click("1 at market, 1 at a price you entered, 5 at cost (no price)");
        EXPECT_FALSE(f.app->manual_price_rows);
    }
    {
        // No holdings, no prices, net invested 0: no percentage.
        test::TempDataFolder folder;
        test::FixedToday today(make_date(2025, 6, 15));
        // Built without the fixture, whose constructor would post vouchers and add holdings.
        App app;
        app.book = test::make_book();
        test::HeadlessUi ui;
        for (int i = 0; i < 2; ++i) {
            ui.frame([&] {
                test::draw_in_light_window("gp", [&] {
                    draw_global_pnl_page(app, RepaintHandle{}, 0,
                                         [](App&, const RepaintHandle&) {});
                });
            });
        }
        EXPECT_TRUE(ui.find("Since the books began"));
        EXPECT_TRUE(ui.find("0 at market"));
        EXPECT_TRUE(ui.find("; cost \u20B9 0.00"));
        EXPECT_TRUE(ui.find("No prices yet"));
        // Looks through each drawn item, since a percentage could carry any number in front of
        // these words.
        for (const LoggedItem& item : ui.items()) {
            EXPECT_EQ(item.label.find("of net invested"), std::string::npos) << item.label;
        }
        EXPECT_TRUE(ui.find("No profit and loss entries in this range for these filters."));
    }
}

TEST(GlobalPnlPage, CurrentPricesWindow) {
    PageFixture f;
    // The light palette, to match the light window the page is drawn in.
    const ThemePalette& palette = palette_for(false);
    f.frames(2);
    ASSERT_TRUE(f.click("1 at a price you entered, 5 at cost (no price)"));
    ASSERT_TRUE(f.app->manual_price_rows);
    f.frames(2);
    EXPECT_TRUE(
        f.shows("No NSE close or AMFI NAV for these. Enter today's price per unit; leave "
                "blank to value at cost."));
    for (const char* heading : {"Holding", "Qty", "Cost", "Price", "Value"}) {
        EXPECT_TRUE(f.shows(heading)) << heading;
    }
    EXPECT_TRUE(f.shows("INE000A01011")) << "the ISIN under the symbol";
    EXPECT_TRUE(f.shows("1.5")) << "the fund's units";
    // The input field's label is made from the row's key, here GAMMA's ISIN.
    EXPECT_TRUE(f.shows("price INE000C01011"));
    EXPECT_TRUE(f.shows("at cost"));

    // Values in the colour of their gain; bad texts disable Save.
    f.row("DELTA")->text = "12.60";
    // 15 units at 12.40 are 186.00 against a cost of 185.00, just enough for the gain colour;
    // DELTA's 126.00 is likewise 1.00 above its cost.
    f.row("ALPHA")->text = "12.40";
    f.row("FUNDX")->text = "50";  // 1.5 units, below their cost
    f.frames(1);
    EXPECT_EQ(f.ui.colour_of("\u20B9 126.00"), palette.good);
    EXPECT_EQ(f.ui.colour_of("\u20B9 186.00"), palette.good);
    // 1.5 units at 50 are 75.00, far below the 1,500.00 they cost.
    EXPECT_EQ(f.ui.colour_of("\u20B9 75.00"), palette.bad);
    f.row("ALPHA")->text = "0";
    f.row("DELTA")->text = "abc";
    f.row("FUNDX")->text = "100000000000000000000";
    f.frames(1);
    // Three rows are bad but only the first in row order is named, so DELTA's message must not
    // appear.
    EXPECT_TRUE(f.shows("ALPHA: '0' is not a price"));
    EXPECT_FALSE(f.shows("DELTA: 'abc' is not a price"));
    EXPECT_EQ(f.ui.colour_of("?"), palette.bad);
    // The click's result is ignored because the button is disabled; the window staying open and
    // the two prices staying put are the proof.
    f.click("Save");
    ASSERT_TRUE(f.app->manual_price_rows) << "Save is disabled";
    EXPECT_EQ(f.prices().size(), 2u);

    // The close button writes nothing.
    auto window = f.ui.find("Current prices");
    ASSERT_TRUE(window);
    // The close button sits at the title bar's right end.
    f.ui.move_pointer(window->max_x - f.frame_padding - f.font_size / 2,
                      (window->min_y + window->max_y) / 2);
    // Moving, pressing and releasing get a frame each, because ImGui has to see them one after
    // another to count a click.
    f.frames(1);
    f.ui.press_pointer(true);
    f.frames(1);
    f.ui.press_pointer(false);
    f.frames(1);
    EXPECT_FALSE(f.app->manual_price_rows);
    EXPECT_EQ(f.prices().size(), 2u);

    // Opened again (once the closed window has left the screen), typed and
    // saved.
    f.frames(1);
    ASSERT_TRUE(f.click("1 at a price you entered, 5 at cost (no price)"));
    f.frames(1);
    ASSERT_TRUE(f.app->manual_price_rows);
    // The texts typed before closing are gone.
    EXPECT_EQ(f.row("GAMMA")->text, "12.5") << "rebuilt from the book";
    f.row("DELTA")->text = "12.50";
    f.row("GAMMA")->text = "";
    f.frames(1);
    // 10 units at 12.50 equal the cost exactly, so the value has the ordinary text colour.
    EXPECT_EQ(f.ui.colour_of("\u20B9 125.00"), palette.text);
    ASSERT_TRUE(f.click("Save"));
    EXPECT_FALSE(f.app->manual_price_rows);
    EXPECT_EQ(f.app->status_line, "Prices entered for 1 holding(s)");
    EXPECT_EQ(f.prices().size(), 2u) << "DELTA in, GAMMA out";
    f.frames(1);
    EXPECT_TRUE(f.shows("1 at market"));
    // The counts have not changed because DELTA and GAMMA swapped places: one now has a typed
    // price, the other is back at cost.
    EXPECT_TRUE(f.shows("1 at a price you entered, 5 at cost (no price)"));

    // Cancel closes without writing.
    ASSERT_TRUE(f.click("1 at a price you entered, 5 at cost (no price)"));
    f.frames(1);
    // A valid price, so it is Cancel and not a refused text that keeps it out of the book.
    f.row("ALPHA")->text = "5";
    ASSERT_TRUE(f.click("Cancel"));
    EXPECT_FALSE(f.app->manual_price_rows);
    EXPECT_EQ(f.prices().size(), 2u);
}

TEST(GlobalPnlPage, InstallingABookKeepsTheChartViewAndClosesTheWindow) {
    PageFixture f;
    f.app->pnl_view_chart = false;
    f.app->pnl_run_zoom = -2;
    f.app->pnl_run_granularity = PnlRunGranularity::Week;
    f.app->pnl_filter_broker = "Fyers F1";
    f.app->pnl_filter_fy = "FY 2024-25";
    // These rows belong to the old book; if they stayed, Save would write its holdings' prices
    // into the new one.
    f.app->manual_price_rows = build_manual_price_rows(*f.app->book, make_date(2025, 6, 15));
    install_book(*f.app, test::make_book(test::book_request("Other Holder", false, "ABCDE1235F")));
    EXPECT_FALSE(f.app->manual_price_rows);
    // How the page is viewed and filtered belongs to the app, not the book, so these settings
    // outlive the change.
    EXPECT_FALSE(f.app->pnl_view_chart);
    EXPECT_EQ(f.app->pnl_run_zoom, -2);
    EXPECT_EQ(f.app->pnl_run_granularity, PnlRunGranularity::Week);
    EXPECT_EQ(f.app->pnl_filter_broker, "Fyers F1");
    EXPECT_EQ(f.app->pnl_filter_fy, "FY 2024-25");
}

}  // namespace
}  // namespace qm
