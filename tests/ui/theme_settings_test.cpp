#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "platform/gui/desktop_color_scheme.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/theme.h"

namespace qm {
namespace {

class ThemeSettings : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    std::filesystem::path settings() const { return data_.path() / "settings.txt"; }
};

TEST_F(ThemeSettings, TheFileGivesDarkOrLightOnlyWhenItSaysExactlySo) {
    EXPECT_EQ(settings_file_path(), settings());
    EXPECT_EQ(load_theme_preference(), THEME_SYSTEM) << "no file";
    struct Case {
        const char* bytes;
        uint8_t theme;
    };
    for (const Case c :
         {Case{"theme=dark  \n\n\n", THEME_DARK}, Case{"THEME=DARK", THEME_SYSTEM},
          Case{"\n theme=light\t\r\n", THEME_LIGHT}, Case{"theme=system\n", THEME_SYSTEM},
          Case{"theme=dark\ntheme=light\n", THEME_SYSTEM}, Case{"theme = dark", THEME_SYSTEM},
          Case{"theme=dark\xff", THEME_SYSTEM}, Case{"", THEME_SYSTEM}}) {
        test::write_file(settings(), c.bytes);
        EXPECT_EQ(load_theme_preference(), c.theme) << '"' << c.bytes << '"';
    }
    test::write_file(settings(), "theme=dark\n");
    EXPECT_EQ(create_app_state({})->theme, THEME_DARK) << "the start reads the choice";
}

TEST_F(ThemeSettings, TheSwitchWritesOnlyAChangeAndNeverFails) {
    test::HeadlessUi ui;
    uint8_t theme = THEME_LIGHT;
    auto draw = [&] {
        ImGui::Begin("theme");
        draw_theme_control(theme);
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Light", draw));
    EXPECT_EQ(theme, THEME_LIGHT);
    EXPECT_FALSE(std::filesystem::exists(settings())) << "the selected option writes nothing";

    ASSERT_TRUE(ui.click("Dark", draw));
    EXPECT_EQ(theme, THEME_DARK);
    EXPECT_EQ(test::read_file(settings()), "theme=dark\n");
    ASSERT_TRUE(ui.click("Light", draw));
    EXPECT_EQ(theme, THEME_LIGHT);
    EXPECT_EQ(test::read_file(settings()), "theme=light\n");

    // A file that cannot be written: the choice still holds for the run.
    std::filesystem::remove(settings());
    std::filesystem::create_directory(settings());
    ASSERT_TRUE(ui.click("System", draw));
    EXPECT_EQ(theme, THEME_SYSTEM);
    EXPECT_TRUE(std::filesystem::is_directory(settings()));
}

TEST_F(ThemeSettings, TheLookFollowsTheChoiceAndWithSystemTheDesktop) {
    test::HeadlessUi ui;
    FakeDesktopColorScheme desktop;
    App app;
    app.theme = THEME_SYSTEM;
    FrameContext ctx;
    ctx.desktop = &desktop;
    auto window_fill = [] { return ImGui::GetColorU32(ImGuiCol_WindowBg); };
    struct Case {
        uint8_t theme;
        bool desktop_dark;
        bool dark;
    };
    for (const Case c : {Case{THEME_SYSTEM, false, false}, Case{THEME_SYSTEM, true, true},
                         Case{THEME_SYSTEM, false, false}, Case{THEME_DARK, false, true},
                         Case{THEME_LIGHT, true, false}}) {
        SCOPED_TRACE(testing::Message() << int(c.theme) << " desktop dark " << c.desktop_dark);
        app.theme = c.theme;
        desktop.set_dark(c.desktop_dark);
        ImU32 fill = 0;
        const ThemePalette* palette = nullptr;
        ui.frame([&] {
            update_app(app, ctx);
            fill = window_fill();
            palette = &palette_for();
        });
        EXPECT_EQ(palette, &palette_for(c.dark));
        EXPECT_EQ(fill, palette_for(c.dark).background);
    }
    EXPECT_FALSE(std::filesystem::exists(settings())) << "following the desktop writes nothing";
}

}  // namespace
}  // namespace qm
