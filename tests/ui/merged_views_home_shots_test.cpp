#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "merge/saved_merges.h"
#include "support/book_builder.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Scrolls the home panel's scroll area to its end or back to its top.
void scroll_home(bool to_end) {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(window->Name).starts_with("central/") && window->ScrollMax.y > 0) {
            ImGui::SetScrollY(window, to_end ? window->ScrollMax.y : 0);
        }
    }
}

// Looked at, not compared: the Accounts section with two saved merged views
// (one PAN of them not on this computer), the merge editor open at the top
// of the section and scrolled down to the merge card, and the card with the
// editor closed, light and dark.
TEST(MergedViewsHome, ScreenshotsOfTheAccountsSectionWithTwoViewsAndTheEditor) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::make_book(test::book_request("Asha Rao", false, "ABCPA1234F"));
    test::make_book(test::book_request("Ravi Rao", true, "ABCPR5678K"));
    test::make_book(test::book_request("Meera Rao family trust", false, "ABCPM4321L"));
    ASSERT_TRUE(save_merge_list(
        merges_file_path(),
        std::vector<MergeEntry>{{"Family", {"ABCPA1234F", "ABCPM4321L", "ABCPR5678K"}},
                                {"Parents", {"ABCPA1234F", "ABCPZ9999Z"}}}));
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    bool to_bottom = false;
    test::ScreenScenes scenes;
    scenes.prefix = "home-merges";
    // The editor open, at the top and scrolled down; then closed, with the
    // head's "New merge…".
    scenes.names = {"top", "merge-card", "editor-closed"};
    scenes.frames_per_scene = 90;  // past the cards' entrance
    scenes.window_height = 1000;
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = std::make_unique<App>();
        app->status_line = "Merge Family saved";
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        to_bottom = scene != 0;
        app->merge_editor.reset();
        if (scene != 2) {
            app->merge_editor = MergeEditor{"Parents",
                                            {"ABCPA1234F", "ABCPZ9999Z"},
                                            "there is already a merge named Parents",
                                            std::nullopt};
        }
    };
    scenes.update = [&](FrameContext& ctx) {
        update_app(*app, ctx);
        scroll_home(to_bottom);
    };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 6u);
}

}  // namespace
}  // namespace qm
