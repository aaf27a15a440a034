/*
 * Checks how year-end and expiry prices of open contracts are shown, edited, saved and fetched.
 * Pure helpers turn a position and a typed text into a rate, a profit or loss and a changed flag;
 * the page loads the rows into the app on its first frame, and tests edit those rows before
 * saving. A save writes the changed rows, rebuilds the book and reads the rows again. The fetch
 * hands the unpriced positions to a job, here a fake one, whose message is applied on the test's
 * own thread.
 */
#include "ui/pages/year_end_prices_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app_jobs.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/must.h"
#include "ui/pages/setup_book_fixture.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Builds a position by hand for the pure helpers; without a price it counts as unpriced. The price
// text must parse, since the result is dereferenced unchecked.
YearEndPosition position(int64_t qty, Paise carry, std::optional<std::string_view> price = {}) {
    YearEndPosition p;
    p.date = make_date(2024, 3, 31);
    p.symbol = "NIFTY24APRFUT";
    p.qty = qty;
    p.carry = carry;
    if (price) p.price = *Decimal::parse(*price);
    return p;
}

class YearEndPricesPage : public test::SetupBookTest {
  protected:
    void SetUp() override {
        test::SetupBookTest::SetUp();
        app_.page = Page::YearEndPrices;
        // The fetch starts only with an archive address; the fake job
        // never uses it.
        app_.service_addresses.nse_archive = "http://127.0.0.1:9";
    }
    // One frame of the page with the fake job.
    std::function<void()> page() {
        return in_window([this] { draw_year_end_prices_page(app_, RepaintHandle(), job_); });
    }
    // Looks among the rows loaded by the page, so a frame must have been drawn first. The
    // reference dies when the rows are read again, as they are after a save; look the row up anew
    // then.
    YearEndPriceRow& row(std::string_view symbol) {
        for (YearEndPriceRow& r : *app_.price_entry_rows)
            if (r.position.symbol == symbol) return r;
        throw std::runtime_error("no row");
    }
    std::string stored(std::string_view symbol) {
        return text(fmt::format("SELECT price || ' ' || source FROM deriv_prices WHERE symbol='{}'",
                                symbol));
    }

    // The fake settlement-price job: records its positions, sends no price.
    std::mutex mutex_;
    std::vector<std::string> job_symbols_;
    bool job_ran_ = false;
    // The positions are recorded before the message goes out, so once the app has taken the
    // message the record is complete. The lock is let go before sending.
    SettlementPricesJob job_ = [this](std::vector<YearEndPosition> positions, MarketDataAddresses,
                                      JobSender<FnoPricesResult> sender, RepaintHandle) {
        {
            std::lock_guard lock(mutex_);
            job_ran_ = true;
            for (const YearEndPosition& p : positions) job_symbols_.push_back(p.symbol);
        }
        sender.send(FnoPricesResult{});
    };
};

TEST_F(YearEndPricesPage, OpenedAtRoundsHalvesToEvenAndToPnlReadsTheTypedText) {
    struct Rate {
        int64_t qty;
        Paise carry;
        const char* shown;
    };
    // The rate is carry divided by quantity, in paise and then shown in rupees: 110,000,000 / 50
    // is 2,200,000 paise, or 22000.00. A short position has both signs negative, which cancel.
    // Halves go to the even paisa: 5 / 2 = 2.5 gives 2, while 15 / 2 = 7.5 gives 8. A quantity of
    // zero gives 0.00 instead of a division.
    const Rate rates[] = {
        {50, 110'000'000, "22000.00"},
        {-15, -69'000'000, "46000.00"},
        {2, 5, "0.02"},   // 0.025: the even digit
        {2, 15, "0.08"},  // 0.075
        {3, 100, "0.33"},
        {0, 5'000, "0.00"},
        {1, 1'000'025, "10000.25"},
    };
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(opened_at_text(position(r.qty, r.carry)), r.shown);
    }

    struct Pnl {
        const char* name;
        int64_t qty;
        Paise carry;
        const char* typed;
        const char* text;
        ToPnl::Tone tone;
    };
    // The result is quantity times typed price, less carry. Long: 50 x 22,100.50 = 1,105,025 less
    // 1,100,000 is 5,025.00. Short: -15 x 46,100 = -691,500 less -690,000 is -1,500.00, a loss
    // because the price rose. Zero counts as good. Outer spaces are ignored, but a thousands comma
    // is refused.
    const Pnl pnls[] = {
        {"long above its rate", 50, 110'000'000, " 22100.5 ", "5,025.00", ToPnl::Tone::Good},
        {"settled at its rate", 50, 110'000'000, "22000", "0.00", ToPnl::Tone::Good},
        {"short above its rate", -15, -69'000'000, "46100", "-1,500.00", ToPnl::Tone::Bad},
        {"letters", 50, 110'000'000, "abc", "not a number", ToPnl::Tone::Bad},
        {"a comma", 50, 110'000'000, "22,100", "not a number", ToPnl::Tone::Bad},
        {"empty", 50, 110'000'000, "  ", "needed", ToPnl::Tone::Warn},
    };
    for (const Pnl& p : pnls) {
        SCOPED_TRACE(p.name);
        const ToPnl shown = to_pnl(position(p.qty, p.carry), p.typed);
        EXPECT_EQ(shown.text, p.text);
        EXPECT_EQ(shown.tone, p.tone);
    }
}

TEST_F(YearEndPricesPage, OnlyATextOtherThanTheNormalisedStoredPriceIsAChange) {
    struct Case {
        std::optional<std::string_view> stored;
        const char* typed;
        bool changed;
    };
    // The comparison is of texts, not of values: a stored 245.50 is loaded as 245.5, so typing
    // 245.50 counts as a change although the price is equal. Spaces around the text do not count.
    // Emptying a stored price is a change; leaving an unpriced row empty is not.
    const Case cases[] = {
        {"245.50", "245.5", false}, {"245.50", " 245.5 ", false}, {"245.50", "245.50", true},
        {"245.5", "", true},        {std::nullopt, "", false},    {std::nullopt, "245", true},
        {"100", "100.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::vector<YearEndPriceRow> rows = year_end_price_rows({position(1, 100, c.stored)});
        EXPECT_EQ(rows[0].price_text,
                  c.stored ? Decimal::parse(*c.stored)->normalized().to_string() : std::string());
        // A row must be unchanged right after loading, or the save would be enabled before
        // anything was typed.
        EXPECT_FALSE(price_row_changed(rows[0])) << "as loaded";
        YearEndPriceRow typed = rows[0];
        typed.price_text = c.typed;
        EXPECT_EQ(price_row_changed(typed), c.changed);
        // The first row is untouched, so the answer for the pair rests on the typed one.
        EXPECT_EQ(any_price_row_changed({rows[0], typed}), c.changed);
    }
}

TEST_F(YearEndPricesPage, ListsTheRebuiltPositionsWithTheirKindsPricesAndPnl) {
    // The first frame is what fills the rows.
    ui().frame(page());
    ASSERT_TRUE(app_.price_entry_rows);
    std::vector<std::string> listed;
    for (const YearEndPriceRow& r : *app_.price_entry_rows) {
        listed.push_back(fmt::format("{} {} {} {} {} {} [{}]", r.position.kind,
                                     iso_date(r.position.date), r.position.segment,
                                     r.position.symbol, r.position.qty, opened_at_text(r.position),
                                     r.price_text));
    }
    // The expected order runs by date, then segment, then symbol. Stored prices stand in the
    // brackets, and the two empty ones are the contracts a fetch would ask for.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "EXP 2024-01-25 FNO NIFTY24JANFUT 25 21200.00 []",
                          "YE 2024-03-31 COMM GOLD24APRFUT 1 60000.00 []",
                          "YE 2024-03-31 FNO BANKNIFTY24APRFUT -15 46000.00 [46100]",
                          "YE 2024-03-31 FNO NIFTY24APRFUT 50 22000.00 [22100.5]",
                      }));
    for (const char* shown : {"Expired", "Year end", "COMM", "ZERODHA AB1234", "21200.00", "needed",
                              "NSE", "5,025.00", "-1,500.00", "-15"}) {
        EXPECT_TRUE(ui().find(shown)) << shown;
    }
    const ThemePalette& light = palette_for(false);
    EXPECT_EQ(ui().colour_of("-1,500.00"), light.bad);
    EXPECT_EQ(ui().colour_of("5,025.00"), light.good);
    EXPECT_EQ(ui().colour_of("needed"), light.warn);

    // Nothing changed: the save is disabled and runs nothing.
    const size_t before = rebuilds();
    ui().click("Save & rebuild", page());
    EXPECT_EQ(rebuilds(), before);
}

TEST_F(YearEndPricesPage, SavesTheChangedRowsByHandListsTheFailuresAndAlwaysRebuilds) {
    ui().frame(page());
    row("NIFTY24APRFUT").price_text = "";             // cleared: deleted
    row("BANKNIFTY24APRFUT").price_text = "46100.0";  // same price, a zero more
    row("GOLD24APRFUT").price_text = "abc";           // not a number
    row("NIFTY24JANFUT").price_text = " 21150.50 ";
    // Draws the edited texts once before saving, so the message for the bad price is seen while it
    // is still being typed.
    ui().frame(page());
    EXPECT_TRUE(ui().find("not a number"));
    const size_t before = rebuilds();
    ui().click("Save & rebuild", page());

    // One press gives one rebuild, however many rows were saved and although one of them failed.
    EXPECT_EQ(rebuilds(), before + 1);
    EXPECT_EQ(app_.status_line, "Not saved: GOLD24APRFUT");
    EXPECT_EQ(stored("NIFTY24APRFUT"), "<none>");
    // The typed 46100.0 is stored in normalised form, and its source becomes MANUAL even though
    // the value is the same.
    EXPECT_EQ(stored("BANKNIFTY24APRFUT"), "46100 MANUAL");
    // A text that is not a number is not written, and it does not hold back the other rows.
    EXPECT_EQ(stored("GOLD24APRFUT"), "<none>");
    EXPECT_EQ(stored("NIFTY24JANFUT"), "21150.5 MANUAL");

    // The rows were read again after the rebuild.
    ui().frame(page());
    EXPECT_EQ(row("NIFTY24APRFUT").price_text, "");
    EXPECT_EQ(row("BANKNIFTY24APRFUT").price_text, "46100");
    EXPECT_EQ(row("NIFTY24JANFUT").price_text, "21150.5");
    // The rejected text is gone as well, since the reload replaces what was typed with what is
    // stored.
    EXPECT_EQ(row("GOLD24APRFUT").price_text, "");
    EXPECT_EQ(row("NIFTY24JANFUT").position.price_source, "MANUAL");
    EXPECT_FALSE(any_price_row_changed(*app_.price_entry_rows));
    EXPECT_TRUE(ui().find("MANUAL"));

    // Every row failing still rebuilds; a database error names its symbol.
    test::run_sql(book().db,
                  "CREATE TRIGGER no_prices BEFORE INSERT ON deriv_prices BEGIN "
                  "SELECT RAISE(ABORT, 'prices are locked'); END");
    row("NIFTY24APRFUT").price_text = "22000";
    // The second character is the letter O, so this row fails as a number before it gets to the
    // database.
    row("GOLD24APRFUT").price_text = "6O500";
    save_year_end_price_rows(app_);
    EXPECT_EQ(rebuilds(), before + 2);
    // A row that is not a number is listed by symbol alone, a refused one with the database's
    // message. They stand in row order, not in the order edited above.
    EXPECT_EQ(app_.status_line, "Not saved: GOLD24APRFUT, NIFTY24APRFUT: prices are locked");
}

TEST_F(YearEndPricesPage, FetchRunsTheJobOverTheUnpricedPositionsWithASpinner) {
    std::vector<std::string> unpriced;
    for (const YearEndPosition& p : load_unpriced_year_end_positions(app_))
        unpriced.push_back(p.symbol);
    EXPECT_EQ(unpriced, (std::vector<std::string>{"NIFTY24JANFUT", "GOLD24APRFUT"}));
    // An app without an open book yields no positions instead of failing.
    App no_book;
    EXPECT_TRUE(load_unpriced_year_end_positions(no_book).empty());

    struct Case {
        const char* name;
        std::vector<std::string> symbols;
    };
    const Case cases[] = {
        {"two unpriced", {"NIFTY24JANFUT", "GOLD24APRFUT"}},
        {"every position priced", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prices the two contracts that were left, so the second case starts the job with nothing
        // to ask for.
        if (c.symbols.empty()) {
            test::run_sql(book().db,
                          "INSERT INTO deriv_prices(date,symbol,price,source) VALUES "
                          "('2024-01-25','NIFTY24JANFUT','21180','MANUAL'),"
                          "('2024-03-31','GOLD24APRFUT','60100','MANUAL')");
        }
        {
            // Clears what the previous case recorded.
            std::lock_guard lock(mutex_);
            job_ran_ = false;
            job_symbols_.clear();
        }
        ASSERT_FALSE(app_.settlement_prices_job);
        // The job is held back until the frames below have seen it run.
        ui().frame(page());
        // The fake job takes this mutex first, so it cannot finish while it is held here. That
        // keeps the job pending for the spinner frame. It also relies on the job running on
        // another thread: on this one, the click would lock a mutex it already holds.
        std::unique_lock hold(mutex_);
        ui().click("Fetch NSE prices", page());
        EXPECT_EQ(app_.status_line, "Fetching settlement prices from NSE\u2026");
        ASSERT_TRUE(app_.settlement_prices_job);
        ui().frame(page());
        EXPECT_TRUE(ui().find("spinner"));
        // Has to come before the wait below, since the job cannot send until it gets the mutex.
        hold.unlock();

        // Polls for about a second at most, 500 tries of 2 ms, so a lost message fails the test
        // instead of hanging it.
        for (int i = 0; i < 500 && app_.settlement_prices_job; ++i) {
            apply_settlement_prices_message(app_);
            if (app_.settlement_prices_job)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(app_.settlement_prices_job);
        {
            std::lock_guard lock(mutex_);
            // Tells a job that ran without positions from one that did not run; the recorded
            // symbols are empty in both.
            EXPECT_TRUE(job_ran_);
            EXPECT_EQ(job_symbols_, c.symbols);
        }
        // Both cases end in the same text, as the fake result is empty whatever was asked.
        EXPECT_EQ(app_.status_line, "NSE had no prices for these contracts; enter them by hand");
        ui().frame(page());
        EXPECT_FALSE(ui().find("spinner"));
    }
}

}  // namespace
}  // namespace qm
