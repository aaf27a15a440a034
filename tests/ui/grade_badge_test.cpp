// The grade colours of both looks (the palette's good, warning and bad, and
// the two rounded blends), the form's colour by the same bounds, and the
// grade badge: its size and white letter in a headless frame, and looked
// at, not compared, under Xvfb in the light and dark looks.
#include "ui/grade_badge.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Takes the colour as red, green, blue from the high byte down and lets IM_COL32 put the channels
// where ImGui wants them, fully opaque. 0x15803D becomes red 0x15, green 0x80 and blue 0x3D.
constexpr ImU32 rgb(uint32_t hex) {
    return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}

TEST(PeriodGrades, GradeColoursOfBothLooks) {
    struct Case {
        bool dark;
        ImU32 good, warn, bad, b, d;
    };
    // The b and d values fit a blend of 0.45 from good to warn and of 0.55 from warn to bad. In
    // the light look the red of b is 21 + 0.45 * (180 - 21) = 92.55, rounded to 93 or 0x5D.
    const Case cases[] = {
        {false, rgb(0x15803D), rgb(0xB45309), rgb(0xC0392B), rgb(0x5D6C26), rgb(0xBB451C)},
        {true, rgb(0x4ADE80), rgb(0xF5B04C), rgb(0xF87171), rgb(0x97C969), rgb(0xF78D60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        const ThemePalette& palette = palette_for(c.dark);
        // The palette is checked first and fatally, so that a changed palette colour is reported
        // as such and not as a wrong blend.
        ASSERT_EQ(palette.good, c.good);
        ASSERT_EQ(palette.warn, c.warn);
        ASSERT_EQ(palette.bad, c.bad);
        EXPECT_EQ(grade_colour(palette, LetterGrade::A), c.good);
        EXPECT_EQ(grade_colour(palette, LetterGrade::B), c.b);
        EXPECT_EQ(grade_colour(palette, LetterGrade::C), c.warn);
        EXPECT_EQ(grade_colour(palette, LetterGrade::D), c.d);
        EXPECT_EQ(grade_colour(palette, LetterGrade::F), c.bad);

        // The form's points per trade, (form - 50) / 25, on the grade bounds.
        struct Form {
            double form;
            ImU32 colour;
        };
        // 75 gives 1 and is still an A, 74.9 falls just below. 60 gives 0.4 and 45 gives -0.2, the
        // lowest values tried here for B and C, and 25 gives -1, still a D, while 24.9 is an F.
        // The bounds therefore belong to the better grade.
        for (const Form& f :
             {Form{100, c.good}, Form{75, c.good}, Form{74.9, c.b}, Form{60, c.b}, Form{50, c.warn},
              Form{45, c.warn}, Form{25, c.d}, Form{24.9, c.bad}, Form{0, c.bad}}) {
            SCOPED_TRACE(f.form);
            EXPECT_EQ(grade_colour_for_form(palette, f.form), f.colour);
        }
    }
    // Rounded half away from zero per channel, clamped, opaque whatever the
    // alphas.
    EXPECT_EQ(blend_colour(IM_COL32(0, 0, 0, 0), IM_COL32(255, 255, 255, 0), 0.5),
              IM_COL32(128, 128, 128, 255));
    // A weight of 0 returns the first colour, yet its alpha of 9 becomes 255.
    EXPECT_EQ(blend_colour(IM_COL32(10, 200, 0, 9), IM_COL32(20, 100, 255, 9), 0),
              IM_COL32(10, 200, 0, 255));
    // Without the clamp a weight of 2 would give a red of 510 and a green of -255, which do not
    // fit a byte.
    EXPECT_EQ(blend_colour(IM_COL32(0, 255, 100, 255), IM_COL32(255, 0, 100, 255), 2),
              IM_COL32(255, 0, 100, 255));
    EXPECT_EQ(blend_colour(IM_COL32(0, 255, 100, 255), IM_COL32(255, 0, 100, 255), -1),
              IM_COL32(0, 255, 100, 255));
}

// Works on what the frame logged: the rectangle of each named item gives the size, and the colours
// drawn for that item give the fill and the letter.
TEST(PeriodGrades, TheBadgeIsFiftyFourSquareWithAWhiteLetter) {
    test::HeadlessUi ui;
    ui.frame([] {
        test::draw_in_light_window("badges", [] {
            draw_grade_badge(palette_for(false), LetterGrade::B);
            draw_grade_badge(palette_for(false), LetterGrade::F);
        });
    });
    // These are the names under which the badges appear in the item log, not text painted on them.
    for (const char* label : {"grade B", "grade F"}) {
        SCOPED_TRACE(label);
        const auto item = ui.find(label);
        ASSERT_TRUE(item);
        EXPECT_FLOAT_EQ(item->max_x - item->min_x, GRADE_BADGE_SIZE);
        EXPECT_FLOAT_EQ(item->max_y - item->min_y, GRADE_BADGE_SIZE);
        EXPECT_TRUE(ui.drew_colour(IM_COL32(0xFF, 0xFF, 0xFF, 0xFF), label));
    }
    // B checks a blended fill and F one taken straight from the palette.
    EXPECT_TRUE(ui.drew_colour(grade_colour(palette_for(false), LetterGrade::B), "grade B"));
    EXPECT_TRUE(ui.drew_colour(palette_for(false).bad, "grade F"));
}

// Every grade's badge on a card and on the page, with the letters and the
// form colours beside them.
void draw_badges_window() {
    // All sizes below are in points and multiplied by this, so the picture keeps its proportions
    // at any screen scale.
    const float ppp = pixels_per_point();
    const ThemePalette& palette = palette_for();
    ImGui::SetNextWindowPos(ImVec2(249 * ppp, 49 * ppp));
    ImGui::SetNextWindowSize(ImVec2(700 * ppp, 300 * ppp));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(27 * ppp, 20 * ppp));
    ImGui::Begin("grade_badges_shot", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already used the padding and the background, so both can go now; they are popped
    // in step with the two pushes above.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    label_text("Grade badges", text_styles().heading);
    for (LetterGrade grade :
         {LetterGrade::A, LetterGrade::B, LetterGrade::C, LetterGrade::D, LetterGrade::F}) {
        draw_grade_badge(palette, grade);
        // Also runs after the last badge, which is why NewLine has to follow the loop before
        // anything is placed below.
        ImGui::SameLine(0, 14 * ppp);
    }
    ImGui::NewLine();
    ImGui::Dummy(ImVec2(0, 8 * ppp));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette.surface);
    ImGui::BeginChild("badge_card", ImVec2(420 * ppp, 96 * ppp), false);
    // The child has no border and so no padding of its own. 21 points above and below a 54-point
    // badge fill the card's 96 points, which centres it.
    ImGui::SetCursorPos(ImVec2(20 * ppp, 21 * ppp));
    draw_grade_badge(palette, LetterGrade::A);
    ImGui::SameLine(0, 16 * ppp);
    // The group makes the two lines of text one item, so that the SameLine after it puts the next
    // badge to the right of both.
    ImGui::BeginGroup();
    label_text("LAST WEEK TRADED", text_styles().small);
    label_text("Week of 08 Apr 2024 (current)");
    ImGui::EndGroup();
    ImGui::SameLine(0, 16 * ppp);
    draw_grade_badge(palette, LetterGrade::D);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::End();
}

// Passes when the pictures could be taken; the drawing itself is left to the eye.
TEST(PeriodGrades, GradeBadgesUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ScopedEnv no_update("QUILLMARSH_NO_UPDATE", "1");

    // Declared outside the callbacks because create fills it and the later ones use it.
    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "grade-badges";
    scenes.names = {"all"};
    scenes.frames_per_scene = 20;
    scenes.create = [&](const CreationContext& creation) {
        // The fonts and style are set up before the app state is created and before a frame is
        // drawn.
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({});
    };
    scenes.set_up = [&](size_t, bool dark) { app->theme = dark ? THEME_DARK : THEME_LIGHT; };
    scenes.update = [&](FrameContext& ctx) {
        // The app's own frame runs first, then the badge window is drawn in the same frame. The
        // theme chosen in set_up is on the app, so the app's update has to come before the palette
        // is read.
        update_app(*app, ctx);
        draw_badges_window();
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    // One scene in the light and the dark look.
    EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace qm
