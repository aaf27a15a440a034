/*
 * Checks how the App changes as books are opened, merged and rebuilt, and how job slots take a
 * worker's answer. adopt_opened_book either holds a book back for its PAN or lets it become the
 * open one; install_book puts it in place and resets what belonged to the book before. The year
 * tests follow selected_year, an index into a newest-first list that has to be worked out again
 * whenever the list is reloaded.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app.h"
#include "db/book_settings.h"
#include "engine/engine_test_support.h"
#include "merge/merged_view.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

// Today is fixed before app_ is built, so anything the App derives from the date sees 10 June
// 2025, in the financial year that began on 1 April 2025.
class AppState : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 6, 10)};
    App app_;
};

TEST_F(AppState, ABookWithoutPanWaitsInThePromptWhileThePreviousBookStaysOpen) {
    adopt_opened_book(app_, test::make_book(test::book_request("First Holder")));
    ASSERT_TRUE(app_.book);
    // Opening the first book logged its rebuild; with the log emptied, any entry found later must
    // come from the second book.
    app_.status_log.clear();

    // The last argument is the PAN, and leaving it empty is what sends this book to the prompt.
    adopt_opened_book(app_, test::make_book(test::book_request("No Pan Holder", false, "")));
    ASSERT_TRUE(app_.pan_prompt);
    EXPECT_EQ(app_.pan_prompt->book.name, "No Pan Holder");
    EXPECT_EQ(app_.pan_prompt->typed_pan, "");
    EXPECT_EQ(app_.pan_prompt->error, "");
    ASSERT_TRUE(app_.book);
    EXPECT_EQ(app_.book->name, "First Holder");
    EXPECT_TRUE(app_.status_log.empty());
}

TEST_F(AppState, OpeningRebuildsAndStartsOnImportOnlyWhenTheBookHasNoVoucher) {
    struct Case {
        const char* name;
        bool with_voucher;
        Page page;
        std::string status;
    };
    const Case cases[] = {
        {"Empty Holder", false, Page::Import, "Books rebuilt: 0 vouchers generated, 0 warnings"},
        {"Busy Holder", true, Page::Dashboard, "Books rebuilt: 0 vouchers generated, 0 warnings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = test::make_book(test::book_request(c.name));
        // The voucher decides the page, yet the status still counts 0, because a voucher entered
        // by hand is not a generated one.
        if (c.with_voucher) test::add_manual_voucher(book, make_date(2024, 5, 2), 100000);
        App app;
        // The App is filled with leftovers of an earlier book, each different from what is
        // expected below, so a reset that is left out shows up.
        app.page = Page::Holdings;
        app.corporate_actions_job = make_job_channel<CorporateActionsMessage>().second;
        app.auto_corporate_actions_done = true;
        app.auto_prices_done = true;
        app.books_begin_text = "01-04-2024";

        install_book(app, std::move(book));
        EXPECT_EQ(app.page, c.page);
        EXPECT_EQ(app.status_line, c.status);
        EXPECT_EQ(app.status_log, std::vector<std::string>{c.status});
        EXPECT_TRUE(app.books_changed);
        // The slot is emptied on installing, so an answer to a job begun for the previous book is
        // no longer polled.
        EXPECT_FALSE(app.corporate_actions_job);
        EXPECT_FALSE(app.auto_corporate_actions_done);
        EXPECT_FALSE(app.auto_prices_done);
        EXPECT_EQ(app.books_begin_text, "");
        // The year comes from the book, not from today, which lies in the year after.
        EXPECT_EQ(app.financial_years,
                  (std::vector<FinancialYear>{financial_year_bounds(make_date(2024, 4, 1))}));
    }
}

TEST_F(AppState, AMergedViewSaysWhatItIsAndLogsNothing) {
    std::vector<std::filesystem::path> paths;
    paths.push_back(test::make_book(test::book_request("Ravi", false, "ABCPE1234F")).path);
    paths.push_back(test::make_book(test::book_request("Sita", false, "BCDPF2345G")).path);
    Book view = test::must(merge_books("Family", paths), "merge");

    // A merged view is not rebuilt, so there is no rebuild line to log. It opens on Dashboard,
    // although no voucher was added to either book here.
    install_book(app_, std::move(view));
    EXPECT_EQ(app_.status_line, "Opened Family (2 PANs merged, read-only)");
    EXPECT_TRUE(app_.status_log.empty());
    EXPECT_FALSE(app_.books_changed);
    EXPECT_EQ(app_.page, Page::Dashboard);
}

TEST_F(AppState, TheSelectedYearStaysSelectedWhenAnEarlierYearIsAdded) {
    install_book(app_, test::make_book(test::book_request("Year Holder")));
    // The new book already has the year from April 2024, so the list becomes 2025, 2024.
    ASSERT_TRUE(add_financial_year(*app_.book, make_date(2025, 4, 1)));
    reload_financial_years(app_);
    ASSERT_EQ(app_.financial_years.size(), 2u);
    app_.selected_year = 1;  // FY 2024-25, the older of the two
    const FinancialYear selected = current_financial_year(app_);
    EXPECT_EQ(selected.start, make_date(2024, 4, 1));

    ASSERT_TRUE(add_financial_year(*app_.book, make_date(2023, 4, 1)));
    rebuild_open_book(app_);
    ASSERT_EQ(app_.financial_years.size(), 3u);
    EXPECT_EQ(app_.financial_years.front().start, make_date(2025, 4, 1)) << "newest first";
    // The selection is kept by the year itself, not by its position. Adding 2023 puts it at the
    // end, so 2024 stays at index 1; adding 2026 puts it in front and moves 2024 to index 2.
    EXPECT_EQ(current_financial_year(app_), selected);
    EXPECT_EQ(app_.selected_year, 1u);

    // A later year moves the selected one down the list; it stays selected.
    ASSERT_TRUE(add_financial_year(*app_.book, make_date(2026, 4, 1)));
    rebuild_open_book(app_);
    EXPECT_EQ(current_financial_year(app_), selected);
    EXPECT_EQ(app_.selected_year, 2u);

    // A year that is gone selects the newest.
    app_.financial_years.push_back(financial_year_bounds(make_date(2010, 4, 1)));
    // The book's four years fill indexes 0 to 3, so 4 is the 2010 entry, which exists only in the
    // App's list. Reloading from the book drops it.
    app_.selected_year = 4;
    reload_financial_years(app_);
    EXPECT_EQ(app_.selected_year, 0u);
}

TEST_F(AppState, AnIndexPastTheListGivesTodaysYear) {
    app_.financial_years = {financial_year_bounds(make_date(2020, 4, 1))};
    // With one entry only index 0 is valid, so 1 is just past the end; after the clear below, 0 is
    // too.
    app_.selected_year = 1;
    EXPECT_EQ(current_financial_year(app_), financial_year_bounds(make_date(2025, 6, 10)));
    app_.financial_years.clear();
    app_.selected_year = 0;
    EXPECT_EQ(current_financial_year(app_).start, make_date(2025, 4, 1));
}

TEST_F(AppState, TheWizardsYearsStartAtTheFinancialYearOfToday) {
    struct Case {
        Date today;
        Date first;
        Date chosen;
    };
    // A financial year starts on 1 April: 15 March 2025 still belongs to the one begun in 2024,
    // while 1 April 2025 opens the next. The wizard preselects the year before the current one.
    const Case cases[] = {
        {make_date(2025, 3, 15), make_date(2024, 4, 1), make_date(2023, 4, 1)},
        {make_date(2025, 4, 1), make_date(2025, 4, 1), make_date(2024, 4, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(iso_date(c.today));
        // Overrides the fixture's date for this pass of the loop and must exist before the wizard
        // is made.
        test::FixedToday today(c.today);
        const AccountWizard wizard = new_account_wizard();
        ASSERT_EQ(wizard.year_choices.size(), 15u);
        EXPECT_EQ(wizard.year_choices.front(), c.first);
        // Fifteen choices run from the newest back, so a list starting at 2024 ends at 2010.
        EXPECT_EQ(wizard.year_choices.back(),
                  financial_year_start(static_cast<int>(c.first.year()) - 14));
        EXPECT_EQ(wizard.chosen_year, c.chosen);
        EXPECT_EQ(wizard.broker_picks.size(), 21u);
        EXPECT_TRUE(wizard.create_mode);
        EXPECT_FALSE(wizard.trader);
        EXPECT_EQ(wizard.step, 0);
    }
}

TEST_F(AppState, AJobSlotEmptiesOnItsMessageAndStaysTakenWhenTheWorkerSendsNone) {
    JobSlot<FnoPricesResult> answered;
    JobSlot<FnoPricesResult> silent;
    {
        // The inner scope drops the local ends of the channel, leaving only the slot's copy of the
        // receiver. Joining the worker means its message is already waiting when the slot is
        // polled, so no sleep is needed.
        auto [sender, receiver] = make_job_channel<FnoPricesResult>();
        answered = receiver;
        std::thread(fetch_fno_prices_job, std::vector<YearEndPosition>{}, MarketDataAddresses{},
                    sender, RepaintHandle())
            .join();
    }
    {
        auto [sender, receiver] = make_job_channel<FnoPricesResult>();
        silent = receiver;
        // The worker's copy of the sender ends with the thread and the original with this scope,
        // so nothing can arrive any more.
        std::thread([s = sender] { (void)s; }).join();
    }
    auto message = poll_job_slot(answered);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->prices.empty());
    EXPECT_FALSE(answered);
    // Polling empties a slot only on a message; a finished worker that sent none looks the same as
    // one still running.
    EXPECT_FALSE(poll_job_slot(silent));
    EXPECT_TRUE(silent) << "a job that never answers keeps its slot";
}

}  // namespace
}  // namespace qm
