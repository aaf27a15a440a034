// The rating badge, scale and history chart and the three performance
// charts on a test screen of fixed data, under Xvfb in the light and dark
// looks, for looking at.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "rating/monthly_rating.h"
#include "score/period_scores.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/performance_charts.h"
#include "ui/rating_visuals.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {
namespace {

// 96 trades from January 2024 to January 2025, a bad patch in the middle.
std::vector<ScoredTrade> sample_trades() {
    std::vector<ScoredTrade> trades;
    // Returns in percent, chosen on both sides of the outcome limits below.
    const double pattern[] = {6, -2, 24, -4, 1.5, 9, -1, -7, 4, 31, -25, 2.5};
    for (int i = 0; i < 96; ++i) {
        ScoredTrade t;
        // Stretched by blocks of eight trades, so that review windows differ.
        const double stretch[] = {0.5, 1, 1.6, 0.8, 1.3};
        // Since 5 and 12 share no factor, twelve trades in a row use each pattern value once, in a
        // mixed order. The stretch changes after eight trades and repeats after forty. For i = 9
        // the index is 45 % 12 = 9 and the stretch is 1, giving 31, a big win.
        double pct = pattern[(i * 5) % 12] * stretch[(i / 8) % 5];
        // Trades 40 to 59 turn their gains into losses half as large. Trade 45 would be 31 * 0.5 =
        // 15.5 and becomes -7.75. This must come before the outcome is chosen, or the two would
        // disagree.
        if (i >= 40 && i < 60 && pct > 0) pct = -pct / 2;
        t.return_pct = pct;
        // The tests run from the top, so a limit belongs to the first line that accepts it:
        // exactly 20 is a big win, 0 a small loss, -3 a medium loss and -20 a big loss.
        t.outcome = pct >= 20   ? TradeOutcome::BigWin
                    : pct >= 3  ? TradeOutcome::MediumWin
                    : pct > 0   ? TradeOutcome::SmallWin
                    : pct > -3  ? TradeOutcome::SmallLoss
                    : pct > -20 ? TradeOutcome::MediumLoss
                                : TradeOutcome::BigLoss;
        // Four days apart, so the last trade closes on 22 January 2025, a week before the date the
        // history is built for.
        t.exit_date = add_days(make_date(2024, 1, 8), i * 4);
        t.key = "t" + std::to_string(i);
        trades.push_back(t);
    }
    return trades;
}

// Members are initialised in the order they are declared, so trades must stay first: the other
// three are built from it.
struct Sample {
    std::vector<ScoredTrade> trades = sample_trades();
    RatingHistory history = build_rating_history(trades, make_date(2025, 1, 29));
    std::vector<PeriodScore> months = build_period_scores(trades, PeriodKind::Month);
    std::vector<FormPoint> form = form_series(trades);
};

// Leaves the window open for the caller to fill and End. The colour and padding are popped right
// after Begin, which has already used them, so they do not reach the cards inside.
void begin_screen(const char* name) {
    const float ppp = pixels_per_point();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette_for().background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * ppp, 20 * ppp));
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}

void card(const char* id, float width, const std::function<void()>& body) {
    draw_card(
        id, 1.0f, [&](float) { body(); }, 0, 18, width);
}

// Needs at least one review, since it takes the last one; the test checks for that before drawing.
void draw_rating_screen(const Sample& s) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    begin_screen("rating_visuals_shot");
    const float half = (ImGui::GetContentRegionAvail().x - 16 * ppp) / 2;
    const RatingReview& last = s.history.reviews.back();
    // The group turns the left column into a single item, so the later SameLine puts the journey
    // card beside the whole column and not just beside its lower card.
    ImGui::BeginGroup();
    card("badge_card", half, [&] {
        draw_rating_badge(palette, last.notch, 1);
        ImGui::SameLine(0, 20 * ppp);
        ImGui::BeginGroup();
        draw_rating_badge(palette, 9, 0.6f);
        draw_rating_badge(palette, 20, 0.6f);
        ImGui::EndGroup();
        ImGui::Dummy(ImVec2(0, 6 * ppp));
        draw_rating_scale(palette, last.notch);
    });
    ImGui::Dummy(ImVec2(0, 4 * ppp));
    card("history_card", half,
         [&] { draw_rating_history_chart(palette, s.history.reviews, s.history.provisional); });
    ImGui::EndGroup();
    ImGui::SameLine(0, 16 * ppp);
    card("journey_card", half, [&] {
        draw_rating_journey_chart(palette, s.history.reviews, s.history.provisional, s.trades);
    });
    ImGui::End();
}

void draw_score_screen(const Sample& s) {
    const ThemePalette& palette = palette_for();
    const float ppp = pixels_per_point();
    begin_screen("score_charts_shot");
    const float half = (ImGui::GetContentRegionAvail().x - 16 * ppp) / 2;
    card("score_journey_card", half, [&] { draw_score_journey_chart(palette, "month", s.months); });
    ImGui::SameLine(0, 16 * ppp);
    ImGui::BeginGroup();
    card("form_card", half, [&] { draw_form_history_chart(palette, s.form); });
    ImGui::Dummy(ImVec2(0, 4 * ppp));
    // An empty series, to show how the chart looks with no data.
    card("empty_form_card", half, [&] { draw_form_history_chart(palette, {}); });
    ImGui::EndGroup();
    ImGui::End();
}

TEST(RatingVisuals, ChartsUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    // Set before the app is created, so that it is in place when the app starts.
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");

    const Sample sample;
    ASSERT_GE(sample.history.reviews.size(), 6u);
    ASSERT_TRUE(sample.history.provisional);

    // Declared out here because the create step fills it and the later steps use it; the scene
    // index likewise passes from set_up to update.
    std::unique_ptr<App> app;
    size_t scene = 0;
    test::ScreenScenes scenes;
    scenes.prefix = "rating-visuals";
    scenes.names = {"rating", "score"};
    scenes.frames_per_scene = 30;
    scenes.seconds_per_scene = 4.5;
    scenes.window_height = 1000;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({});
    };
    scenes.set_up = [&](size_t index, bool dark) {
        scene = index;
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
    };
    scenes.update = [&](FrameContext& ctx) {
        update_app(*app, ctx);
        if (scene == 0) {
            draw_rating_screen(sample);
        } else {
            draw_score_screen(sample);
        }
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // Two scenes, each in the light and the dark look.
    EXPECT_EQ(taken.size(), 4u);
}

}  // namespace
}  // namespace qm
