#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "app/frame_test_support.h"
#include "app_jobs.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"

namespace qm {
namespace {

// Stand-in workers: each counts its runs and holds its message back until
// released, so a test sees the job running.
struct HeldWorkers {
    std::atomic<int> corporate_runs = 0;
    std::atomic<int> prices_runs = 0;
    std::atomic<int> settlement_runs = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    MarketDataAddresses prices_addresses;
    std::string corporate_site;
    std::mutex mutex;
};

class MarketDataJobs : public ::testing::Test {
  protected:
    MarketDataJobs() {
        install_book(app_, test::make_book(test::book_request("Jobs Holder")));
        app_.status_log.clear();
        app_.status_line = "before";
        app_.service_addresses.nse_site = "http://127.0.0.1:9/site";
        app_.service_addresses.nse_archive = "http://127.0.0.1:9/archive";
        app_.service_addresses.amfi_portal = "http://127.0.0.1:9/amfi";
        auto held = held_;
        app_.corporate_actions_worker = [held](CorporateActionsFetch fetch,
                                               JobSender<CorporateActionsMessage> sender,
                                               RepaintHandle) {
            ++held->corporate_runs;
            {
                std::lock_guard lock(held->mutex);
                held->corporate_site = fetch.nse_site;
            }
            held->released.wait();
            sender.send(std::string("held"));
        };
        app_.prices_worker = [held](std::vector<YearEndPosition>, MarketDataAddresses addresses,
                                    JobSender<PricesJobResult> sender, RepaintHandle) {
            ++held->prices_runs;
            {
                std::lock_guard lock(held->mutex);
                held->prices_addresses = addresses;
            }
            held->released.wait();
            sender.send(PricesJobResult{});
        };
        settlement_ = [held](std::vector<YearEndPosition>, MarketDataAddresses,
                             JobSender<FnoPricesResult> sender, RepaintHandle) {
            ++held->settlement_runs;
            held->released.wait();
            sender.send(FnoPricesResult{});
        };
    }

    ~MarketDataJobs() override { release(); }

    void release() {
        if (!released_) held_->release.set_value();
        released_ = true;
    }

    // Waits (briefly) until a started worker has run up to its hold.
    static void wait_for(const std::atomic<int>& runs, int count) {
        for (int i = 0; i < 2'000 && runs.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    test::TempDataFolder data_;
    test::FixedToday today_{make_date(2025, 6, 10)};
    App app_;
    std::shared_ptr<HeldWorkers> held_ = std::make_shared<HeldWorkers>();
    SettlementPricesJob settlement_;
    bool released_ = false;
};

TEST_F(MarketDataJobs, AStartedJobFillsItsSlotSetsItsTextAndASecondStartDoesNothing) {
    start_corporate_actions_fetch(app_, RepaintHandle(), false);
    ASSERT_TRUE(app_.corporate_actions_job);
    EXPECT_EQ(app_.status_line, "Fetching splits and bonuses from NSE\u2026");
    start_prices_fetch(app_, RepaintHandle());
    ASSERT_TRUE(app_.prices_job);
    EXPECT_EQ(app_.status_line, "Fetching prices from NSE and AMFI\u2026");
    start_settlement_prices_fetch(app_, RepaintHandle(), settlement_);
    ASSERT_TRUE(app_.settlement_prices_job);
    EXPECT_EQ(app_.status_line, "Fetching settlement prices from NSE\u2026");
    EXPECT_TRUE(app_.status_log.empty()) << "a start logs nothing";

    wait_for(held_->corporate_runs, 1);
    wait_for(held_->prices_runs, 1);
    app_.status_line = "running";
    test::run_sql(app_.book->db,
                  "INSERT INTO ca_fetches(fy_start, fetched_on) VALUES('2024-04-01','2025-06-01')");
    start_corporate_actions_fetch(app_, RepaintHandle(), false);
    start_corporate_actions_fetch(app_, RepaintHandle(), true);
    start_prices_fetch(app_, RepaintHandle());
    EXPECT_EQ(app_.status_line, "running");
    EXPECT_EQ(test::count_rows(*app_.book, "ca_fetches"), 1) << "not even forced planning ran";

    release();
    // The corporate actions are applied first and the prices last, whichever
    // worker ends first, so that the status line shows the prices' text.
    for (int i = 0; i < 10'000 && app_.corporate_actions_job; ++i) {
        apply_corporate_actions_result(app_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 10'000 && app_.prices_job; ++i) {
        apply_prices_result(app_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(app_.corporate_actions_job);
    EXPECT_FALSE(app_.prices_job);
    EXPECT_EQ(app_.status_line, "Prices updated (0 holdings' ISINs)");
    EXPECT_EQ(held_->corporate_runs.load(), 1);
    EXPECT_EQ(held_->prices_runs.load(), 1);
    std::lock_guard lock(held_->mutex);
    EXPECT_EQ(held_->corporate_site, "http://127.0.0.1:9/site");
    EXPECT_EQ(held_->prices_addresses,
              (MarketDataAddresses{"http://127.0.0.1:9/site", "http://127.0.0.1:9/archive",
                                   "http://127.0.0.1:9/amfi"}));
}

TEST_F(MarketDataJobs, AMergedViewAndAnAppWithoutAddressesStartNothing) {
    struct Case {
        const char* name;
        bool merged;
        ServiceAddresses addresses;
    };
    const ServiceAddresses all = app_.service_addresses;
    ServiceAddresses without_site = all;
    without_site.nse_site.clear();
    ServiceAddresses without_archive = all;
    without_archive.nse_archive.clear();
    ServiceAddresses without_amfi = all;
    without_amfi.amfi_portal.clear();
    const Case cases[] = {
        {"merged view", true, all},
        {"no addresses", false, ServiceAddresses{}},
        {"no NSE site", false, without_site},
        {"no archive", false, without_archive},
        {"no AMFI portal", false, without_amfi},
    };
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.book->merged_sources.clear();
        if (c.merged) app_.book->merged_sources.push_back({"/elsewhere/a.qmk", "A", ""});
        app_.service_addresses = c.addresses;
        app_.status_line = "before";
        start_corporate_actions_fetch(app_, RepaintHandle(), true);
        start_prices_fetch(app_, RepaintHandle());
        EXPECT_EQ(app_.corporate_actions_job.has_value(),
                  !c.merged && !c.addresses.nse_site.empty());
        EXPECT_EQ(app_.prices_job.has_value(), !c.merged && !c.addresses.nse_archive.empty() &&
                                                   !c.addresses.amfi_portal.empty());
        if (!c.merged) {
            start_settlement_prices_fetch(app_, RepaintHandle(), settlement_);
            EXPECT_EQ(app_.settlement_prices_job.has_value(), !c.addresses.nse_archive.empty());
        }
        const int filled = app_.corporate_actions_job.has_value() + app_.prices_job.has_value() +
                           app_.settlement_prices_job.has_value();
        if (filled == 0) {
            EXPECT_EQ(app_.status_line, "before");
        }
        started += filled;
        // Dropped like the jobs of a book that was closed.
        app_.corporate_actions_job.reset();
        app_.prices_job.reset();
        app_.settlement_prices_job.reset();
    }
    auto runs = [&] {
        return held_->corporate_runs.load() + held_->prices_runs.load() +
               held_->settlement_runs.load();
    };
    for (int i = 0; i < 2'000 && runs() < started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(started, 5);
    EXPECT_EQ(runs(), started) << "a start that starts nothing runs no worker";
}

TEST_F(MarketDataJobs, TheFramesOfADefaultAppNeverStartAMarketDataJob) {
    App plain;
    install_book(plain, test::make_book(test::book_request("Plain Holder")));
    auto queue = std::make_shared<RepaintQueue>([] { return 1000.0; });
    test::FakeShell shell;
    FrameContext ctx;
    ctx.repaint = RepaintHandle(queue);
    ctx.services = shell.services();
    plain.title_refresh = false;
    test::HeadlessUi ui;
    for (int i = 0; i < 3; ++i) ui.frame([&] { update_app(plain, ctx); });
    EXPECT_TRUE(plain.auto_corporate_actions_done);
    EXPECT_TRUE(plain.auto_prices_done);
    EXPECT_FALSE(plain.corporate_actions_job);
    EXPECT_FALSE(plain.prices_job);
    start_settlement_prices_fetch(plain, ctx.repaint);
    EXPECT_FALSE(plain.settlement_prices_job);
}

}  // namespace
}  // namespace qm
