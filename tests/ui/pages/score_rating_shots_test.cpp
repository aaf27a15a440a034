// Looked at, not compared: the Trade score page (by week and for a custom
// range) and the Rating page (combined and per product) over a book of
// generated trips, light and dark, as PNG files in the build's
// screenshots folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>

#include "app.h"
#include "app_main.h"
#include "dates/date.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/pages/rating_page.h"
#include "ui/pages/trade_score_page.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {
namespace {

// 150 trips from January to mid-July 2024, delivery and intraday, with a
// rough patch in spring and a few big losses.
void add_trips(Database& db) {
    const double pattern[] = {6, -2, 24, -4, 1.5, 9, -1, -7, 4, 31, -2.5, 2.5, -22, 5};
    std::string values;
    for (int i = 0; i < 150; ++i) {
        double pct = pattern[(i * 3) % 14];
        if (i >= 60 && i < 85 && pct > 0) pct = -pct / 3;
        const Date exit = add_days(make_date(2024, 1, 2), i * 13 / 10);
        const int64_t sell = 1'000'000 + static_cast<int64_t>(pct * 10'000);
        if (!values.empty()) values += ",";
        values += fmt::format(
            "('k{}',1,'ZERODHA AB1234','CASH','{}','{}','L','{}','{}',10,10,1000000,10,{},0)", i,
            i % 3 == 0 ? "Intraday" : "Delivery", i % 2 == 0 ? "INFY" : "TCS",
            iso_date(add_days(exit, -2)), iso_date(exit), sell);
    }
    test::run_sql(
        db,
        "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,side,"
        "entry_date,exit_date,max_qty,buy_qty,buy_value,sell_qty,sell_value,charges) VALUES " +
            values);
}

// The lower cards of a page: its body alone over the page's place,
// scrolled down by `scroll` points.
void draw_scrolled_body(App& app, bool rating, float scroll) {
    const float ppp = pixels_per_point();
    ImGui::SetNextWindowPos(ImVec2(249 * ppp, 49 * ppp));
    ImGui::SetNextWindowSize(ImVec2(1031 * ppp, 930 * ppp));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_for().background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(27 * ppp, 20 * ppp));
    ImGui::Begin("lower_cards_shot", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::SetScrollY(scroll * ppp);
    if (rating) {
        draw_rating_page(app);
    } else {
        draw_trade_score_page(app, 0);
    }
    ImGui::End();
}

TEST(RatingPage, PagesUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder folder;
    test::FixedToday today(make_date(2024, 7, 17));
    const std::filesystem::path book_path = test::make_book().path;
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    size_t scene = 0;
    test::ScreenScenes scenes;
    scenes.prefix = "score-rating";
    scenes.names = {"trade-score",     "trade-score-range", "rating",
                    "rating-products", "trade-score-lower", "rating-lower"};
    scenes.frames_per_scene = 30;
    scenes.seconds_per_scene = 4.5;
    scenes.window_height = 1000;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
        add_trips(app->book->db);
    };
    scenes.set_up = [&](size_t index, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = index < 2 || index == 4 ? Page::TradeScore : Page::Rating;
        scene = index;
        app->score_range = index == 1 ? ScoreRange::Custom : ScoreRange::Week;
        app->custom_from = index == 1 ? "01-04-2024" : "";
        app->custom_to = index == 1 ? "17-07-2024" : "";
        app->score_filters = {};
        app->score_filters.individual_products = index == 3;
    };
    scenes.update = [&](FrameContext& ctx) {
        update_app(*app, ctx);
        if (scene == 4) draw_scrolled_body(*app, false, 1180);
        if (scene == 5) draw_scrolled_body(*app, true, 1500);
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 12u);
}

}  // namespace
}  // namespace qm
