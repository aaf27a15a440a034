#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>

#include "support/book_builder.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/xvfb_screen.h"

namespace qm {
namespace {

// Starts qmx on the screen with the data folder as it is, waits until the
// window is painted and settled, and saves it as name.png.
void shoot(test::XvfbScreen& screen, const std::vector<std::string>& args,
           std::optional<std::string> start_page, const std::string& name) {
    // The previous window is gone before this one is looked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test::ChildProcess qmx(test::qmx_path(), args,
                           {{"DISPLAY", screen.display()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"ASAN_OPTIONS", "detect_leaks=0"},
                            {"QUILLMARSH_NO_UPDATE", "1"},
                            {"QUILLMARSH_DEBUG_SCREEN", start_page}});
    ASSERT_TRUE(qmx.started());
    auto window = screen.wait_for_window("KROVE", 60);
    ASSERT_TRUE(window) << qmx.stderr_text();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.colour_count(*window) < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The cards' entrance is over well within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GE(screen.colour_count(*window), 10u) << name;
    const std::filesystem::path shot = std::filesystem::path(QM_SCREENSHOT_DIR) / (name + ".png");
    EXPECT_TRUE(screen.screenshot(*window, shot)) << name;
    EXPECT_TRUE(qmx.running()) << qmx.stderr_text();
}

void set_theme(const test::TempDataFolder& data, const char* theme) {
    std::ofstream(data.path() / "settings.txt") << "theme=" << theme << "\n";
}

TEST(HomeScreenShots, EmptyFolderThreeBooksAndATrialBalanceInBothLooks) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        test::TempDataFolder data;
        set_theme(data, theme);
        // A window that does not come ends the test at once, not after
        // every later shot's wait.
        shoot(screen, {}, std::nullopt, std::string("home-empty-") + theme);
        if (HasFatalFailure()) return;
        std::filesystem::path first;
        for (auto [name, pan, trader] : {std::tuple{"Asha Rao", "ABCPR1234F", false},
                                         std::tuple{"ABCPE1234F family", "ABCPE1234F", true},
                                         std::tuple{"Meera Traders", "AAAPM5678K", true}}) {
            Book book = test::make_book(test::book_request(name, trader, pan));
            if (first.empty()) first = book.path;
        }
        shoot(screen, {}, std::nullopt, std::string("home-three-books-") + theme);
        if (HasFatalFailure()) return;
        shoot(screen, {first.string()}, "TrialBalance", std::string("trial-balance-") + theme);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qm
