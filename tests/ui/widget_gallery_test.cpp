/*
 * Draws the widget gallery in two ways, each in the light and the dark look. Headless frames in
 * this process measure when the page stops asking for repaints, where its labels lie and whether
 * the fonts can draw them. A separate gallery program on a virtual X screen is then checked for
 * its window size and for having drawn something, and its picture is saved.
 */
#include "support/widget_gallery.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "support/xvfb_screen.h"
#include "ui/theme.h"

namespace qm {
namespace {

// Every widget of the kit on one page, in both looks: the page settles and
// then asks for no frame, every label lies inside the window and has its
// glyphs.
TEST(WidgetGallery, SettlesThenAsksNoRepaintWithEveryLabelInsideAndDrawable) {
    test::TempDataFolder data;
    for (uint8_t theme : {THEME_LIGHT, THEME_DARK}) {
        SCOPED_TRACE(int(theme));
        // A new UI and state for each look, so the second look has to settle from the start as
        // well.
        test::HeadlessUi ui;
        test::GalleryState state;
        state.theme = theme;
        auto draw = [&] {
            sync_theme(state.theme, nullptr);
            test::draw_widget_gallery(state);
        };
        int frames = 0;
        // Counts the frames that asked for another one and stops at the first quiet frame. The cap
        // of 600 ends the loop for a page that keeps asking. At 60 frames a second the limit of
        // 120 below is two seconds.
        do {
            ui.frame(draw);
        } while (ui.asked_repaint() && ++frames < 600);
        EXPECT_LT(frames, 120) << "the gallery settles within two seconds";
        // One quiet frame could be chance, so a further second of frames must stay quiet too.
        for (int i = 0; i < 60; ++i) {
            ui.frame(draw);
            ASSERT_FALSE(ui.asked_repaint()) << "frame " << i << " of a settled gallery";
        }
        // Guards the loop below, which would pass without checking anything if no items were
        // logged.
        ASSERT_GT(ui.items().size(), 40u);
        for (const LoggedItem& item : ui.items()) {
            EXPECT_GE(item.min_x, 0) << item.label;
            EXPECT_GE(item.min_y, 0) << item.label;
            // The window is 1280 by 820 with a margin of 16, so labels must end by 1264 across and
            // 804 down.
            EXPECT_LE(item.max_x, 1280 - 16) << item.label;
            EXPECT_LE(item.max_y, 820 - 16) << item.label;
            // Labels are tried in both fonts, whichever of them the widget used.
            EXPECT_TRUE(font_has_glyphs(*ui.styles().body, item.label)) << item.label;
            EXPECT_TRUE(font_has_glyphs(*ui.styles().semibold, item.label)) << item.label;
        }
        for (const char* label :
             {"Import files", "Save voucher", "Show lot details", "Light", "Contra", "This FY",
              "F&O", "broker", "brand_mark", "Dashboard", "₹ 1.23 Cr", "read-only", "warn_soft"}) {
            bool found = false;
            for (const LoggedItem& item : ui.items()) {
                // Part of a label is enough, so a widget that logs more text around the word still
                // counts.
                found = found || item.label.find(label) != std::string::npos;
            }
            EXPECT_TRUE(found) << label;
        }
    }
}

TEST(WidgetGallery, ScreenshotsOfBothLooksUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    // Outside the window, so no widget is hovered in the pictures.
    screen.move_pointer(1590, 990);
    for (const std::string look : {"light", "dark"}) {
        SCOPED_TRACE(look);
        // The child is pointed at the virtual screen. The entries without a value keep a Wayland
        // session and the desktop's bus out of it, so neither the window's place nor the look
        // depends on the machine.
        test::ChildProcess gallery(QM_GALLERY_PATH, {look},
                                   {{"DISPLAY", screen.display()},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}});
        ASSERT_TRUE(gallery.started());
        auto window = screen.wait_for_window("gallery-" + look, 60);
        ASSERT_TRUE(window) << gallery.stderr_text();
        EXPECT_EQ(window->width, 1280);
        EXPECT_EQ(window->height, 820);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A window can exist before its first drawing. Ten different colours are taken as the sign
        // of real content; if they do not appear in time, the check below fails.
        while (screen.colour_count(*window) < 10 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The entrance animations (the brand's sheen) are over by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_GE(screen.colour_count(*window), 10u);
        const auto shot =
            std::filesystem::path(QM_SCREENSHOT_DIR) / ("widget-gallery-" + look + ".png");
        EXPECT_TRUE(screen.screenshot(*window, shot));
        // The program must have survived the picture, and its error output tells why if it did
        // not.
        EXPECT_TRUE(gallery.running()) << gallery.stderr_text();
    }
}

}  // namespace
}  // namespace qm
