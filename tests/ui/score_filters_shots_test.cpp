// Looked at, not compared: the score filter bar on the Trade score page,
// and the Trade score and Rating variants with the product list open and
// in a narrow column where the row wraps, light and dark, as PNG files in
// the build's screenshots folder.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>

#include "app.h"
#include "app_jobs.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/book_builder.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/score_filters_bar.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {
namespace {

// The four rows cover two brokers, both sides and four products, so the lists in the pictures have
// several entries. In each row the bought and sold quantities match, as for a position that is
// fully closed.
void add_trips(Database& db) {
    test::run_sql(db,
                  "INSERT INTO round_trips(key,broker_account_id,broker,segment,product,symbol,"
                  "side,entry_date,exit_date,max_qty,buy_qty,buy_value,sell_qty,sell_value,"
                  "charges) VALUES"
                  "('a',1,'ZERODHA AB1234','CASH','Delivery','INFY','L','2024-05-02',"
                  "'2024-05-10',10,10,1000000,10,1100000,0),"
                  "('b',1,'ZERODHA AB1234','FNO','Futures','NIFTY24MAYFUT','S','2024-05-02',"
                  "'2024-05-06',50,50,100000000,50,101000000,0),"
                  "('c',1,'FYERS XY0001','FNO','Options','NIFTY24MAY22000CE','L','2024-05-03',"
                  "'2024-05-03',50,50,500000,50,600000,0),"
                  "('d',1,'FYERS XY0001','MF','Mutual funds','LIQUID','L','2024-05-03',"
                  "'2024-06-03',1500,1500,100000,1500,101000,0)");
}

// The bar alone in a window over the page's place, with the product list
// open when asked.
void draw_bar_window(App& app, bool rating, float width, bool open_products, bool close_lists) {
    // Loaded before the bar is drawn, because its broker and product lists are made from the app's
    // closed trades.
    load_closed_trades(app);
    const float ppp = pixels_per_point();
    // Places and sizes are given in points and multiplied by the pixel scale, so the layout keeps
    // its proportions on a denser screen.
    ImGui::SetNextWindowPos(ImVec2(249 * ppp, 49 * ppp));
    ImGui::SetNextWindowSize(ImVec2(width * ppp, 420 * ppp));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_for().background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(27 * ppp, 20 * ppp));
    ImGui::Begin("score_filters_shot", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already taken these values. Popping them here keeps the bar, and windows opened
    // from inside it, in the normal style.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    label_text(rating ? "Rating filters" : "Trade score filters", text_styles().heading);
    // Each scene opens its own list: one left open by the scene before goes.
    if (close_lists && ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) {
        // Level 0 closes the whole popup stack, and false leaves the focus where it is.
        ImGui::ClosePopupToLevel(0, false);
    }
    if (open_products) {
        // ImGui derives a combo's popup id from the combo's own id in this same way, so the list
        // opens without a click. The id depends on the current window, so it must be taken between
        // Begin and End, and the popup must be opened before the bar is drawn to appear in this
        // frame.
        const ImGuiID combo = ImGui::GetID("##perf_product");
        ImGui::OpenPopupEx(ImHashStr("##ComboPopup", 0, combo));
    }
    draw_score_filters(app, rating);
    ImGui::End();
}

TEST(ClosedTrades, TheFilterBarUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder folder;
    const std::filesystem::path book_path = test::make_book().path;

    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    // Filled by the create callback, since the fonts need the window's pixel scale first. The
    // set-up and update callbacks dereference it, so they rely on create having run.
    std::unique_ptr<App> app;
    size_t scene = 0;
    int frame = 0;
    test::ScreenScenes scenes;
    scenes.prefix = "score-filters";
    scenes.names = {"trade-score", "trade-score-products", "rating-products", "rating-narrow"};
    scenes.frames_per_scene = 30;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = test::app_with_quiet_book(book_path);
        add_trips(app->book->db);
    };
    scenes.set_up = [&](size_t index, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        app->page = index == 0 ? Page::TradeScore : Page::Rating;
        // One app serves all scenes, so the filters of the scene before must be cleared.
        app->score_filters = {};
        if (index == 0) app->score_filters = {.broker = "FYERS XY0001", .min_size = "50,000"};
        if (index == 3) {
            app->score_filters = {.product = "Options", .mutual_funds = true, .side = 1};
        }
        scene = index;
        // Counts frames within one scene; the opening and closing of lists below depends on it
        // starting at 0.
        frame = 0;
    };
    scenes.update = [&](FrameContext& ctx) {
        update_app(*app, ctx);
        // Scene 0 shows the bar in the real page. The other scenes lay the separate window over
        // whatever the page drew.
        if (scene == 0) return;
        const bool rating = scene != 1;
        // Frames 0 and 1 close what the last scene left open, frame 2 opens the product list once,
        // and later frames leave it alone. The narrow scene keeps it shut so that the wrapped row
        // can be seen.
        const bool open = scene != 3 && frame == 2;
        draw_bar_window(*app, rating, scene == 3 ? 520 : 1020, open, frame++ < 2);
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Four scenes, each in light and dark, give eight pictures.
    EXPECT_EQ(taken.size(), 8u);
}

}  // namespace
}  // namespace qm
