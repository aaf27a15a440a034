// The score filter bar in headless frames: what each drop-down offers on
// the Trade score and Rating pages, and what picking an entry sets.
#include "ui/score_filters_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "support/ui_harness.h"

namespace qm {
namespace {

// Sets only the two fields that the drop-down lists are built from. The rest of the trade keeps
// its defaults.
ClosedTrade trip(std::string broker, std::string product) {
    ClosedTrade trade;
    trade.broker = std::move(broker);
    trade.product = std::move(product);
    return trade;
}

// The trips are out of order and repeat both a broker and a product, so a list that is neither
// sorted nor freed of duplicates shows up in the checks.
App app_with_trips() {
    App app;
    app.closed_trades = std::make_shared<const std::vector<ClosedTrade>>(std::vector<ClosedTrade>{
        trip("ZERODHA AB1234", "Options"), trip("FYERS XY0001", "Intraday"),
        trip("ZERODHA AB1234", "Mutual funds"), trip("ANGELONE Z1", "Options")});
    // The trips are set directly on the app, so drawing the bar needs no book or database.
    return app;
}

TEST(ClosedTrades, TheBarOffersTheBooksBrokersAndProductsInItsOrder) {
    const App app = app_with_trips();
    EXPECT_EQ(score_filter_brokers(*app.closed_trades),
              (std::vector<std::string>{"ANGELONE Z1", "FYERS XY0001", "ZERODHA AB1234"}));
    // The product order is not alphabetical: Mutual funds comes after Options. The four trips give
    // three entries, since Options occurs twice.
    EXPECT_EQ(score_filter_products(*app.closed_trades),
              (std::vector<std::string>{"Intraday", "Options", "Mutual funds"}));

    ScoreFilters filters;
    filters.individual_products = true;
    // The flag alone does not decide the text. With it set, the second argument still turns the
    // preview to combined when false, so a choice made on the Rating page does not show through on
    // the Trade score page.
    EXPECT_EQ(score_product_preview(filters, true), "All products (individual)");
    EXPECT_EQ(score_product_preview(filters, false), "All products (combined)");
    // A named product wins over the flag, which is still set here.
    filters.product = "Options";
    EXPECT_EQ(score_product_preview(filters, true), "Options");
}

TEST(ClosedTrades, OnlyTheRatingBarOffersAllProductsIndividually) {
    for (const bool rating : {false, true}) {
        SCOPED_TRACE(rating ? "Rating" : "Trade score");
        // Each variant gets its own UI and app, so an open list or a choice from the first pass
        // cannot reach the second.
        test::HeadlessUi ui;
        App app = app_with_trips();
        const auto draw = [&] {
            test::draw_in_light_window("bar", [&] { draw_score_filters(app, rating); });
        };
        ui.frame(draw);
        for (const char* label : {"perf_broker", "perf_product", "Long & short", "Long", "Short",
                                  "Min size \u20b9", "perf_min_size", "Include mutual funds"}) {
            EXPECT_TRUE(ui.find(label)) << label;
        }
        ASSERT_TRUE(ui.click("perf_product", draw));
        // The click opens the list; this further frame draws its entries, so that they can be
        // found.
        ui.frame(draw);
        EXPECT_TRUE(ui.find("All products (combined)"));
        // Compares presence with the variant itself, so one line checks that the entry is there
        // for Rating and missing for Trade score.
        EXPECT_EQ(ui.find("All products (individual)").has_value(), rating);
        EXPECT_TRUE(ui.find("Options"));
        EXPECT_FALSE(ui.find("Futures")) << "only the products of the loaded trips";

        if (rating) {
            ASSERT_TRUE(ui.click("All products (individual)", draw));
            EXPECT_TRUE(app.score_filters.individual_products);
            // Choosing all products leaves no product name. Only the flag tells individual from
            // combined.
            EXPECT_EQ(app.score_filters.product, "");
        } else {
            ASSERT_TRUE(ui.click("Options", draw));
            EXPECT_EQ(app.score_filters.product, "Options");
        }
    }
}

TEST(ClosedTrades, TheBarSetsBrokerSideAndMutualFunds) {
    test::HeadlessUi ui;
    App app = app_with_trips();
    // Starts set, so that picking the combined entry at the end has something to clear.
    app.score_filters.individual_products = true;
    const auto draw = [&] {
        test::draw_in_light_window("bar", [&] { draw_score_filters(app, true); });
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.click("perf_broker", draw));
    ui.frame(draw);
    EXPECT_TRUE(ui.find("All brokers"));
    ASSERT_TRUE(ui.click("FYERS XY0001", draw));
    EXPECT_EQ(app.score_filters.broker, "FYERS XY0001");

    ui.frame(draw);
    ASSERT_TRUE(ui.click("Short", draw));
    // The side is kept as a number, and Short is 2.
    EXPECT_EQ(app.score_filters.side, 2);
    ASSERT_TRUE(ui.click("Include mutual funds", draw));
    EXPECT_TRUE(app.score_filters.mutual_funds);

    ASSERT_TRUE(ui.click("perf_product", draw));
    ui.frame(draw);
    ASSERT_TRUE(ui.click("All products (combined)", draw));
    EXPECT_FALSE(app.score_filters.individual_products);
}

}  // namespace
}  // namespace qm
