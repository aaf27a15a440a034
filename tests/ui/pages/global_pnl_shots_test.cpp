// Looked at, not compared: the Global P&L page of a small generated
// five-year book with a few holdings (one at an exchange close, one at a
// typed price, the rest at cost), in the Chart view, in the Table view and
// with the Current prices window open on a refused price, light and dark,
// as PNG files in the build's screenshots folder; and the page scrolled
// down to the whole chart.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string_view>

#include "app.h"
#include "app_main.h"
#include "db/opening_lots.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/manual_prices.h"
#include "ui/theme.h"

namespace qm {
namespace {

TEST(GlobalPnlPage, ChartTableAndPricesUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 15));
    std::filesystem::path book_path;
    {
        Book book = test::make_five_year_kit_book("Meera Investments", 1, 40, 300);
        book_path = book.path;
        const OpeningLotEntry rows[] = {
            {"INE009A01021", "INFY", "10", "15-06-2016", "7,000.00", "", ""},
            {"INE002A01018", "RELIANCE", "25", "03-11-2019", "35,612.75", "", ""},
            {"INE467B01029", "TCS", "4", "21-01-2018", "10,880.00", "", ""},
            {"INE040A01034", "HDFCBANK", "12", "02-05-2019", "14,400.00", "", ""},
        };
        for (const OpeningLotEntry& row : rows) test::must(insert_opening_lot(book, row), "lot");
        test::run_sql(book.db,
                      "INSERT INTO prices(isin,price,as_of,source) VALUES"
                      "('INE009A01021','1512.40','2025-06-13','NSE'),"
                      "('INE467B01029','3400','2025-06-14','MANUAL')");
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "global-pnl";
    scenes.names = {"chart", "table", "current-prices", "chart-scrolled"};
    scenes.frames_per_scene = 80;  // past the entry and the chart's draw-in
    scenes.window_height = 1000;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
    };
    bool scrolled = false;
    scenes.set_up = [&](size_t index, bool dark) {
        scrolled = index == 3;
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = Page::GlobalPnl;
        app->pnl_view_chart = index != 1;
        app->manual_price_rows.reset();
        if (index == 2) {
            app->manual_price_rows = build_manual_price_rows(*app->book, make_date(2025, 6, 15));
            for (ManualPriceRow& row : *app->manual_price_rows) {
                if (row.symbol == "RELIANCE") row.text = "1,520";
                if (row.symbol == "STOCK00") row.text = "12 abc";
                if (row.symbol == "HDFCBANK") row.text = "1650.5";
            }
        }
    };
    scenes.update = [&](FrameContext& ctx) {
        update_app(*app, ctx);
        if (!scrolled) return;
        // The page scrolled down to the chart.
        for (ImGuiWindow* window : GImGui->Windows) {
            if (std::string_view(window->Name).find("global_pnl_page") != std::string_view::npos) {
                ImGui::SetScrollY(window, 420);
            }
        }
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 8u);
}

}  // namespace
}  // namespace qm
