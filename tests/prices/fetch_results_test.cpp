/*
 * Checks what happens to the app and its open book when a download job delivers its result: the
 * rows stored, the status line and log, and whether the books are rebuilt. The fixture installs a
 * test book, and its helpers put one message into a channel, attach the receiver to the app and
 * run the matching apply function. SQL run straight on the book prepares rows or triggers that
 * refuse a write, and small queries read the outcome back. Today is fixed at 10 June 2025, which
 * decides the recorded fetch dates.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app.h"
#include "app_jobs.h"
#include "frame_update.h"
#include "prices/market_apply.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// The parse result is not checked, so the text must be a valid decimal number.
Decimal dec(std::string_view text) { return *Decimal::parse(text); }

// The ratio comes as text, so a case can choose how it is written. The subject is the same as in
// the row the first test inserts by SQL, so fetched and stored actions agree in it.
CorporateAction split(std::string symbol, Date ex_date, std::string_view a, std::string_view b) {
    CorporateAction action;
    action.symbol = std::move(symbol);
    action.ex_date = ex_date;
    action.kind = CorporateActionKind::Split;
    action.a = dec(a);
    action.b = dec(b);
    action.subject = "Face value split";
    return action;
}

// A batch covers one financial year, from 1 April to 31 March: batch(2024, ...) runs from
// 2024-04-01 to 2025-03-31.
CorporateActionBatch batch(int year, std::vector<CorporateAction> actions) {
    return {make_date(year, 4, 1), make_date(year + 1, 3, 31), std::move(actions)};
}

// Looks at the start of each line only, since a rebuild line goes on with details these tests do
// not fix.
bool logged(const App& app, std::string_view prefix) {
    return std::any_of(app.status_log.begin(), app.status_log.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
}

class FetchResults : public ::testing::Test {
  protected:
    // The log and line are emptied after the install, so tests can compare them exactly with what
    // the delivered message adds.
    void SetUp() override {
        install_book(app_, test::make_book(test::book_request("Fetch Holder")));
        app_.status_log.clear();
        app_.status_line.clear();
    }

    Book& book() { return *app_.book; }

    void sql(std::string_view text) { test::run_sql(book().db, text); }

    std::string text_of(std::string_view query) {
        auto value = book().db.query_one<std::string>(query);
        return value && *value ? **value : "<none>";
    }

    // Returns -1 when the query fails, so a failure cannot pass for a count of zero.
    int64_t count(std::string_view query) {
        auto value = book().db.query_one<int64_t>(query);
        return value && *value ? **value : -1;
    }

    // The message is sent before the apply call, so it is already waiting when the app looks.
    // Afterwards the receiver must be gone, or the app would still hold a finished job.
    void deliver_corporate_actions(CorporateActionsMessage message) {
        auto [sender, receiver] = make_job_channel<CorporateActionsMessage>();
        sender.send(std::move(message));
        app_.corporate_actions_job = receiver;
        apply_corporate_actions_result(app_);
        EXPECT_FALSE(app_.corporate_actions_job);
    }

    void deliver_prices(PricesJobResult message) {
        auto [sender, receiver] = make_job_channel<PricesJobResult>();
        sender.send(std::move(message));
        app_.prices_job = receiver;
        apply_prices_result(app_);
        EXPECT_FALSE(app_.prices_job);
    }

    // Delivers settlement prices through a job slot of their own. They can also arrive as the
    // third part of a prices message, which takes another path.
    void deliver_settlement(FnoPricesResult message) {
        auto [sender, receiver] = make_job_channel<FnoPricesResult>();
        sender.send(std::move(message));
        app_.settlement_prices_job = receiver;
        apply_settlement_prices_message(app_);
        EXPECT_FALSE(app_.settlement_prices_job);
    }

    // Members are built in this order and destroyed in reverse: the folder and the fixed date
    // exist before the app, and the app with its book goes away before them.
    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 6, 10)};
    App app_;
};

// Fetched actions are compared with the stored ones by value, so a ratio stored as 1.0 equals a
// fetched 1 and does not cause a rebuild.
TEST_F(FetchResults, CorporateActionsEqualToTheBooksOnesNeedNoRebuild) {
    struct Case {
        const char* name;
        const char* stored_a;  // the ratio as the book holds it
        std::vector<CorporateActionBatch> batches;
        size_t years;
    };
    const std::vector<Case> cases = {
        {"same rows", "1", {batch(2024, {split("INFY", make_date(2024, 7, 1), "1", "2")})}, 1},
        {"1.0 against 1",
         "1.0",
         {batch(2024, {split("INFY", make_date(2024, 7, 1), "1", "2")})},
         1},
        {"no batches", "1", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fetch records are cleared too, since the count at the end of the loop must cover
        // this case alone.
        sql("DELETE FROM corporate_actions; DELETE FROM ca_fetches;");
        test::run_sql(book().db,
                      std::string("INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,"
                                  "subject,source) VALUES('INFY','2024-07-01','SPLIT','") +
                          c.stored_a + "','2','Face value split','NSE')");
        app_.status_log.clear();
        // Reset so that a flag left over from installing the book or from an earlier case is not
        // taken for a rebuild.
        app_.books_changed = false;

        deliver_corporate_actions(c.batches);
        EXPECT_EQ(app_.status_line, "Corporate actions: no new splits or bonuses");
        EXPECT_EQ(app_.status_log, std::vector<std::string>{fmt::format(
                                       "Corporate actions: {} year(s) fetched from NSE", c.years)});
        EXPECT_FALSE(app_.books_changed) << "no rebuild";
        // A fetched year is recorded even when it brought nothing new, and an empty message
        // records none.
        EXPECT_EQ(count("SELECT COUNT(*) FROM ca_fetches WHERE fetched_on='2025-06-10'"),
                  static_cast<int64_t>(c.years));
    }
}

TEST_F(FetchResults, ChangedCorporateActionsRebuildAndKeepHandEnteredOnes) {
    // This row is marked MANUAL and is not in the fetched batch, so it would be lost if the update
    // replaced the whole table.
    sql("INSERT INTO corporate_actions(symbol,ex_date,kind,a,b,subject,source) "
        "VALUES('TCS','2024-09-01','BONUS','1','1','by hand','MANUAL')");
    deliver_corporate_actions(std::vector<CorporateActionBatch>{
        batch(2024, {split("INFY", make_date(2024, 7, 1), "1", "2")})});
    EXPECT_TRUE(app_.status_line.starts_with("Corporate actions updated from NSE; Books rebuilt: "))
        << app_.status_line;
    EXPECT_TRUE(app_.books_changed);
    EXPECT_TRUE(logged(app_, "Corporate actions: 1 year(s) fetched from NSE"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM corporate_actions WHERE source='MANUAL'"), 1);
    // COALESCE is needed because joining text with a NULL gives NULL in SQL, which would hide the
    // ratio as well. The "-" shows that no record date was stored.
    EXPECT_EQ(text_of("SELECT a || ':' || b || ':' || COALESCE(record_date,'-') FROM "
                      "corporate_actions WHERE symbol='INFY'"),
              "1:2:-");
}

TEST_F(FetchResults, AFailingBatchStopsTheRestAndKeepsTheOnesBefore) {
    // RAISE(ABORT) undoes only the statement that failed. If WIPRO is gone afterwards, it is
    // because its whole batch was rolled back, not because of the trigger.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON corporate_actions WHEN NEW.symbol='BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    // The refused row is the second of the middle batch: 2022 is complete by then, WIPRO has to be
    // undone, and 2024 must not be started.
    deliver_corporate_actions(std::vector<CorporateActionBatch>{
        batch(2022, {split("INFY", make_date(2022, 7, 1), "1", "2")}),
        batch(2023, {split("WIPRO", make_date(2023, 7, 1), "1", "5"),
                     split("BAD", make_date(2023, 8, 1), "1", "2")}),
        batch(2024, {split("TCS", make_date(2024, 7, 1), "1", "2")})});
    EXPECT_EQ(app_.status_line, "Corporate actions: refused by the test");
    EXPECT_TRUE(app_.status_log.empty());
    // The inner query sorts the symbols, since group_concat alone promises no order.
    EXPECT_EQ(text_of("SELECT group_concat(symbol) FROM (SELECT symbol FROM corporate_actions "
                      "ORDER BY symbol)"),
              "INFY");
    // The failed year gets no fetch record, so it does not pass for a year already fetched.
    EXPECT_EQ(text_of("SELECT group_concat(fy_start) FROM ca_fetches"), "2022-04-01");
}

TEST_F(FetchResults, AFailedCorporateActionsJobIsReportedInLineAndLog) {
    // Text in place of batches means that the job itself failed. Nothing is stored, and the same
    // sentence goes to the line and to the log.
    deliver_corporate_actions(std::string("NSE answered 503"));
    EXPECT_EQ(app_.status_line, "Corporate actions not updated: NSE answered 503");
    EXPECT_EQ(app_.status_log, std::vector<std::string>{app_.status_line});
}

// Two held lots (one keyed by ISIN, one by symbol) and a price entered by
// hand yesterday.
void hold_two_lots(Book& book) {
    // The second lot has no ISIN, so a quote can reach it only through its symbol.
    test::run_sql(book.db,
                  "INSERT INTO lots(isin,symbol,acq_date,qty,cost,source) VALUES"
                  "('INE009A01021','INFY','2024-05-02',10,100000,'CN'),"
                  "('','GOLDBEES','2024-05-02',5,30000,'CN')");
    // The date of this price is the yardstick for later quotes: one from 6 June is older and
    // loses, one from 9 June is of the same day and wins.
    test::run_sql(book.db,
                  "INSERT INTO prices(isin,price,as_of,source) VALUES('INE009A01021','1500',"
                  "'2025-06-09','MANUAL')");
}

TEST_F(FetchResults, OnlyHeldKeysAndNoOlderQuotesAreCounted) {
    hold_two_lots(book());
    struct Case {
        const char* name;
        std::vector<PriceQuote> quotes;
        std::vector<std::string> notes;
        const char* status;
        const char* infy;
    };
    // The cases share one book and run in this order. The first changes no price, so the second
    // still starts from the hand-entered 1500. There both quotes count, one by ISIN and one by
    // symbol, which gives the 2 in its status.
    const std::vector<Case> cases = {
        {"not held, older",
         {{"INE999Z01011", dec("10"), make_date(2025, 6, 9), "NSE"},
          {"INE009A01021", dec("1490.5"), make_date(2025, 6, 6), "NSE"}},
         {},
         "Prices updated (0 holdings' ISINs)",
         "1500:2025-06-09:MANUAL"},
        {"same day replaces, symbol key, notes",
         {{"INE009A01021", dec("1510.25"), make_date(2025, 6, 9), "NSE"},
          {"GOLDBEES", dec("61.40"), make_date(2025, 6, 9), "NSE"}},
         {"AMFI gave no NAVs", "NSE bhavcopy missing"},
         "Prices updated (2); AMFI gave no NAVs; NSE bhavcopy missing",
         "1510.25:2025-06-09:NSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled before each delivery so that its removal can be seen; the cached report is
        // dropped even when no quote was stored.
        app_.report_cache = ReportCache{"holdings", {}};
        app_.status_log.clear();
        deliver_prices({c.quotes, c.notes, {}});
        EXPECT_EQ(app_.status_line, c.status);
        EXPECT_EQ(app_.status_log, std::vector<std::string>{c.status});
        EXPECT_FALSE(app_.report_cache);
        EXPECT_EQ(text_of("SELECT price||':'||as_of||':'||source FROM prices WHERE "
                          "isin='INE009A01021'"),
                  c.infy);
        // The fetch date is recorded even when no quote applied, so the prices do not count as due
        // again on the same day.
        EXPECT_EQ(text_of("SELECT value FROM meta WHERE key='prices_fetched'"), "2025-06-10");
        EXPECT_EQ(count("SELECT COUNT(*) FROM prices WHERE isin='INE999Z01011'"), 0);
    }
}

TEST_F(FetchResults, AFailedWriteStoresNothingButStillAppliesTheSettlementPart) {
    hold_two_lots(book());
    app_.report_cache = ReportCache{"holdings", {}};
    // Only the symbol-keyed quote is refused. The INE009A01021 quote is newer than the stored
    // price and would have been taken on its own, so an unchanged 1500 shows that the quotes are
    // saved together or not at all.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON prices WHEN NEW.isin='GOLDBEES' "
        "BEGIN SELECT RAISE(ABORT, 'prices are locked'); END");
    FnoPricesResult settlement{{{"NIFTY25MARFUT", make_date(2025, 3, 31), dec("23519.35")}},
                               {"one contract had no price"}};
    deliver_prices({{{"INE009A01021", dec("1510"), make_date(2025, 6, 10), "NSE"},
                     {"GOLDBEES", dec("61.4"), make_date(2025, 6, 10), "NSE"}},
                    {},
                    settlement});
    EXPECT_EQ(app_.status_log.front(), "Prices not saved: prices are locked");
    EXPECT_EQ(text_of("SELECT price FROM prices WHERE isin='INE009A01021'"), "1500");
    // No fetch date is recorded after a failed save, so the price fetch stays due.
    EXPECT_EQ(text_of("SELECT value FROM meta WHERE key='prices_fetched'"), "<none>");
    EXPECT_FALSE(app_.report_cache);
    // The settlement part: stored, logged, rebuilt.
    EXPECT_EQ(text_of("SELECT price FROM deriv_prices WHERE symbol='NIFTY25MARFUT'"), "23519.35");
    EXPECT_TRUE(logged(app_, "Year-end settlement prices fetched from NSE: 1"));
    EXPECT_TRUE(logged(app_, "Books rebuilt: "));
    // The settlement note is logged after the rebuild. The failed save remains in the log as its
    // first entry, while the status line ends up showing the rebuild.
    EXPECT_EQ(app_.status_log.back(), "Year-end prices: one contract had no price");
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
}

TEST_F(FetchResults, ThePriceFetchIsDueUnlessPricesWereFetchedToday) {
    struct Case {
        std::optional<const char*> stored;
        bool due;
    };
    // Only today's date in year-month-day form stops the fetch. The same day written as
    // 10-06-2025, an empty value and a missing row all leave it due, so a damaged entry costs one
    // more fetch and does not block it.
    const std::vector<Case> cases = {
        {std::nullopt, true}, {"2025-06-10", false}, {"2025-06-09", true}, {"10-06-2025", true},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(missing)"));
        sql("DELETE FROM meta WHERE key='prices_fetched'");
        if (c.stored) {
            ASSERT_TRUE(book().db.execute("INSERT INTO meta(key,value) VALUES('prices_fetched',?1)",
                                          std::string(*c.stored)));
        }
        EXPECT_EQ(prices_fetch_due(book(), make_date(2025, 6, 10)), c.due);
    }
    // The next day the same stored date is due again.
    EXPECT_TRUE(prices_fetch_due(book(), make_date(2025, 6, 11)));
}

TEST_F(FetchResults, SettlementMessagesWithoutPricesSayWhy) {
    struct Case {
        std::vector<std::string> notes;
        const char* status;
    };
    // Notes are joined with "; " to form the status. Without notes a fixed hint takes their place,
    // so the line is not left blank.
    const std::vector<Case> cases = {
        {{"NIFTY: no bhavcopy", "BANKNIFTY: not traded"},
         "NIFTY: no bhavcopy; BANKNIFTY: not traded"},
        {{}, "NSE had no prices for these contracts; enter them by hand"},
    };
    for (const Case& c : cases) {
        app_.status_log.clear();
        deliver_settlement({{}, c.notes});
        EXPECT_EQ(app_.status_line, c.status);
        // Each note becomes one log line, while the hint shown without notes is not logged.
        EXPECT_EQ(app_.status_log.size(), c.notes.size());
        EXPECT_FALSE(logged(app_, "Books rebuilt"));
    }
    // With prices the rebuild's line stays.
    deliver_settlement({{{"NIFTY25MARFUT", make_date(2025, 3, 31), dec("23519.35")}}, {}});
    EXPECT_TRUE(app_.status_line.starts_with("Books rebuilt: ")) << app_.status_line;
}

TEST_F(FetchResults, YearEndPricesStopAtTheFirstFailure) {
    sql("CREATE TRIGGER refuse BEFORE INSERT ON deriv_prices WHEN NEW.symbol='BAD' "
        "BEGIN SELECT RAISE(ABORT, 'deriv prices locked'); END");
    app_.status_line = "before";
    // Called directly, without a channel. The first price is stored, the second is refused and the
    // third is not tried. Unlike the quotes, the prices saved before the failure stay.
    apply_year_end_prices_result(app_,
                                 {{{"NIFTY25MARFUT", make_date(2025, 3, 31), dec("23519.35")},
                                   {"BAD", make_date(2025, 3, 31), dec("1")},
                                   {"BANKNIFTY25MARFUT", make_date(2025, 3, 31), dec("51564.85")}},
                                  {"a note"}});
    // The notes are logged even though the save failed, and after the failure.
    EXPECT_EQ(app_.status_log,
              (std::vector<std::string>{"Year-end prices not saved: deriv prices locked",
                                        "Year-end prices: a note"}));
    EXPECT_EQ(app_.status_line, "before") << "never sets the status line; no rebuild";
    EXPECT_EQ(text_of("SELECT group_concat(symbol) FROM deriv_prices"), "NIFTY25MARFUT");

    // Without a book the result is dropped.
    App empty;
    // Neither the price nor the note leaves a trace, because there is no book they could belong
    // to.
    apply_year_end_prices_result(empty, {{{"X", make_date(2025, 3, 31), dec("1")}}, {"n"}});
    EXPECT_TRUE(empty.status_log.empty());
}

TEST_F(FetchResults, SettlementPricesAreStoredNormalisedAndRemovedWithoutAPrice) {
    const Date day = make_date(2025, 3, 31);
    ASSERT_TRUE(set_deriv_price(book(), day, "NIFTY25MARFUT", dec("245.50"), "NSE"));
    // Prices are stored without trailing zeros after the point: 245.50 becomes 245.5. The zero of
    // 250 below is part of the number and stays.
    EXPECT_EQ(text_of("SELECT price||':'||source FROM deriv_prices"), "245.5:NSE");
    // The same day and symbol again, so the row is replaced together with its source and no second
    // one is added.
    ASSERT_TRUE(set_deriv_price(book(), day, "NIFTY25MARFUT", dec("250.00"), "MANUAL"));
    EXPECT_EQ(text_of("SELECT price||':'||source FROM deriv_prices"), "250:MANUAL");
    // Passing no price deletes the row; it does not store an empty one.
    ASSERT_TRUE(set_deriv_price(book(), day, "NIFTY25MARFUT", std::nullopt, "MANUAL"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM deriv_prices"), 0);
}

TEST_F(FetchResults, AMessageArrivingWithNoBookIsDropped) {
    App app;
    auto [ca_sender, ca_receiver] = make_job_channel<CorporateActionsMessage>();
    // A failure text would normally appear in the status line and the log, so their staying empty
    // shows that it was dropped.
    ca_sender.send(std::string("late"));
    app.corporate_actions_job = ca_receiver;
    auto [price_sender, price_receiver] = make_job_channel<PricesJobResult>();
    price_sender.send(PricesJobResult{});
    app.prices_job = price_receiver;
    apply_corporate_actions_result(app);
    apply_prices_result(app);
    // The receivers are released even without a book. If they stayed, a book opened later could be
    // given results that were fetched before it.
    EXPECT_FALSE(app.corporate_actions_job);
    EXPECT_FALSE(app.prices_job);
    EXPECT_EQ(app.status_line, "");
    EXPECT_TRUE(app.status_log.empty());
}

}  // namespace
}  // namespace qm
