#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

#include "app.h"
#include "app_main.h"
#include "frame_update.h"
#include "platform/gui/widget_memory.h"
#include "support/book_builder.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "support/xvfb_screen.h"
#include "ui/navigation.h"

namespace qm {
namespace {

TEST(MainWindow, ShowsTheBookAndTheStatusLineInsideTheWindow) {
    test::TempDataFolder data;
    test::HeadlessUi ui;
    App app;
    app.book = test::make_book(test::book_request("Asha Rao"));
    app.page = Page::Issues;
    app.status_line = "Books rebuilt: 0 vouchers generated, 0 warnings";
    FrameContext ctx;
    for (int i = 0; i < 3; ++i) ui.frame([&] { update_app(app, ctx); });

    auto name = ui.find("Asha Rao");
    auto page = ui.find("Issues");
    auto status = ui.find(app.status_line);
    ASSERT_TRUE(name && page && status);
    // The pages in the side panel, the book's name in the top bar beside it.
    EXPECT_LE(page->max_x, 248);
    EXPECT_GE(name->min_x, 248);
    EXPECT_LT(name->max_y, status->min_y);
    // The status line sits at the bottom, wholly inside the 1280 x 820 window.
    EXPECT_GT(status->min_y, 760);
    EXPECT_LE(status->max_y, 820);
    EXPECT_LE(status->max_x, 1280);
    // Drawn on top of the page area, not hidden behind it.
    ImDrawData* drawn = ImGui::GetDrawData();
    ASSERT_GE(drawn->CmdListsCount, 2);
}

// Every text the program draws from its tables must have its glyphs in the
// atlas, in every text style: a missing one would show as a box.
TEST(MainWindow, EveryTextOfTheTablesHasItsGlyphs) {
    test::HeadlessUi ui;
    std::vector<std::string> texts = {std::string(extra_glyphs()), "KROVE", "qmx",
                                      "Books rebuilt: 0 vouchers generated, 0 warnings",
                                      "Opened ₹ Holder (2 PANs merged, read-only)"};
    for (const NavGroup& group : navigation_table()) {
        texts.emplace_back(group.title);
        for (const NavEntry& entry : group.entries) texts.emplace_back(entry.label);
    }
    for (size_t p = 0; p < PAGE_COUNT; ++p) {
        texts.emplace_back(page_variant_name(static_cast<Page>(p)));
    }
    for (TextStyle style : {TextStyle::Heading, TextStyle::Body, TextStyle::Button,
                            TextStyle::Small, TextStyle::Monospace}) {
        const ImFont* font = ui.styles().get(style);
        ASSERT_NE(font, nullptr);
        for (const std::string& text : texts) {
            EXPECT_TRUE(font_has_glyphs(*font, text))
                << "style " << static_cast<int>(style) << " lacks a glyph of \"" << text << "\"";
        }
    }
    // The check itself: a character outside the ranges is reported.
    EXPECT_FALSE(font_has_glyphs(*ui.styles().body, "日本"));
}

TEST(MainWindow, OpensTitledAtItsSizeUnderXvfbAndDrawsItsSymbols) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    std::filesystem::path book_path;
    {
        Book book = test::make_book(test::book_request("Meera ₹ ⚠ ⟳ Traders"));
        book_path = book.path;
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ChildProcess qmx(test::qmx_path(), {book_path.string()},
                           {{"DISPLAY", screen.display()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"ASAN_OPTIONS", "detect_leaks=0"},
                            {"QUILLMARSH_DEBUG_SCREEN", std::nullopt}});
    ASSERT_TRUE(qmx.started());
    // The first frame gives the window the brand's title.
    auto window = screen.wait_for_window("KROVE", 60);
    ASSERT_TRUE(window) << qmx.stderr_text();
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 820);

    // Painted once the first frames are through: more than the background.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.colour_count(*window) < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(screen.colour_count(*window), 10u);
    const std::filesystem::path shot = std::filesystem::path(QM_SCREENSHOT_DIR) / "main-window.png";
    EXPECT_TRUE(screen.screenshot(*window, shot));
    EXPECT_TRUE(qmx.running()) << qmx.stderr_text();
}

// The frame kit works a widget found by its label like a user would.
TEST(MainWindow, TheFrameKitClicksAWidgetFoundByItsLabel) {
    test::HeadlessUi ui;
    int clicks = 0;
    auto draw = [&] {
        ImGui::Begin("page");
        label_text("Books");
        if (ImGui::Button("Close")) ++clicks;
        log_item("Close");
        ImGui::End();
    };
    ui.frame(draw);
    ui.frame(draw);
    auto button = ui.find("Close");
    ASSERT_TRUE(button);
    EXPECT_GT(button->min_y, ui.find("Books")->max_y);
    EXPECT_FALSE(ui.click("Missing", draw));
    ASSERT_TRUE(ui.click("Close", draw));
    EXPECT_EQ(clicks, 1);
}

// Widget memory is typed and each toolkit context has its own.
TEST(MainWindow, WidgetMemoryIsTypedAndKeptPerContext) {
    test::HeadlessUi first;
    const ImGuiID id = 0x5EED;
    widget_memory().insert<float>(id, 0.93f);
    widget_memory().insert<int>(id, 3);
    EXPECT_EQ(*widget_memory().find<float>(id), 0.93f);
    EXPECT_EQ(*widget_memory().find<int>(id), 3);
    EXPECT_EQ(widget_memory().find<double>(id), nullptr);
    {
        test::HeadlessUi second;
        EXPECT_EQ(widget_memory().find<float>(id), nullptr);
        widget_memory().get_or_insert<float>(id, 1.0f) = 1.03f;
    }
    ImGui::SetCurrentContext(first.context());
    EXPECT_EQ(*widget_memory().find<float>(id), 0.93f);
}

}  // namespace
}  // namespace qm
