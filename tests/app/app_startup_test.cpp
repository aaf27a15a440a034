/*
 * Checks start-up from several sides: create_app_state with argument lists and environment values,
 * app_main for removal, a copied program run as a child process, and the fonts, icon and process
 * helpers that start-up leans on. A fixture gives the tests a temporary data folder and unset
 * debug variables, so what they see depends on what they write themselves. Several tests unset
 * both display variables, which makes any attempt to open a window fail, so the exit code tells
 * how far the program got.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <thread>

#include "app.h"
#include "app_main.h"
#include "platform/process.h"
#include "shortcuts/shortcuts.h"
#include "support/book_builder.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "ui/fonts.h"

namespace fs = std::filesystem;

namespace qm {
namespace {

// Members are built in the order they are declared, so the data folder is in place before a test
// makes a book. A test that needs one of the debug variables lays its own ScopedEnv over the
// fixture's.
class AppStartup : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    test::ScopedEnv screen_{"QUILLMARSH_DEBUG_SCREEN", std::nullopt};
    test::ScopedEnv repaint_{"QUILLMARSH_DEBUG_REPAINT", std::nullopt};

    // Relies on book_request supplying a PAN by default; a book without one would wait in the PAN
    // prompt instead of opening. Only the path is kept, and the Book itself is a temporary that
    // ends before the test opens the file.
    fs::path book_with_pan(const std::string& name = "Start Holder") {
        return test::make_book(test::book_request(name)).path;
    }
};

TEST_F(AppStartup, UninstallAsTheSecondArgumentStartsNormallyOnTheFirst) {
    const fs::path book = book_with_pan();
    // The list holds the arguments after the program name, so the book comes first here, while
    // argv for app_main below begins with the program.
    auto app = create_app_state({book.string(), "--uninstall"});
    ASSERT_TRUE(app->book);
    EXPECT_EQ(app->book->name, "Start Holder");
    EXPECT_EQ(app->status_line, "Books rebuilt: 0 vouchers generated, 0 warnings");
}

// An exit code of 0 without a display shows that removal finishes before the window is tried; a
// normal start in the same environment exits with 1.
TEST_F(AppStartup, UninstallFirstRemovesTheLaunchersAndFilesWithoutADisplay) {
    test::TempDir home;
    // Pointing these folders into the temporary home keeps the removal away from the launchers of
    // whoever runs the tests.
    test::ScopedEnv home_env("HOME", home.path().string());
    test::ScopedEnv data_home("XDG_DATA_HOME", (home.path() / "share").string());
    test::ScopedEnv config_home("XDG_CONFIG_HOME", (home.path() / "config").string());
    test::ScopedEnv display("DISPLAY", std::nullopt);
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // The desktop folder deliberately has another name than "Desktop", so it is found only by
    // reading user-dirs.dirs and expanding $HOME.
    const fs::path desktop = home.path() / "Schreibtisch";
    test::write_file(home.path() / "config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const fs::path menu = home.path() / "share/applications";
    // The recorded name passes the file-name rules before it becomes a path.
    test::write_file(data_.path() / "shortcuts.json", R"({"name":"KROVE.","icon":"ab12"})");
    test::write_file(data_.path() / "brand.png", "png");
    // Each folder gets a launcher under the default name, one under the recorded name and one that
    // is neither. The first two must go even though only KROVE is recorded, and the third must
    // stay.
    for (const fs::path& folder : {menu, desktop}) {
        test::write_file(folder / "Ardentwell.desktop", "[Desktop Entry]\n");
        test::write_file(folder / "KROVE.desktop", "[Desktop Entry]\n");
        test::write_file(folder / "Other.desktop", "[Desktop Entry]\n");
    }

    EXPECT_EQ(shortcut_folders(), (std::vector<fs::path>{menu, desktop}));
    // argv needs writable characters, hence strings rather than literals. The closing null is not
    // counted in the 3.
    std::string program = "qmx", flag = "--uninstall", extra = "ignored";
    char* argv[] = {program.data(), flag.data(), extra.data(), nullptr};
    EXPECT_EQ(app_main(3, argv), 0);

    for (const fs::path& folder : {menu, desktop}) {
        EXPECT_FALSE(fs::exists(folder / "Ardentwell.desktop"));
        EXPECT_FALSE(fs::exists(folder / "KROVE.desktop"));
        EXPECT_TRUE(fs::exists(folder / "Other.desktop"));
    }
    EXPECT_FALSE(fs::exists(data_.path() / "shortcuts.json"));
    EXPECT_FALSE(fs::exists(data_.path() / "brand.png"));
}

TEST_F(AppStartup, TheRecordedShortcutNameIsMadeSafeAndDefaultsWhenUnreadable) {
    struct Case {
        const char* file;  // shortcuts.json; null: none
        ShortcutBrand brand;
    };
    // An unreadable file gives the defaults for both fields, but a single bad field falls back
    // alone: the name 7 becomes the default while the icon "ff" is kept.
    const Case cases[] = {
        {nullptr, {"Ardentwell", ""}},
        {"not json", {"Ardentwell", ""}},
        {R"(["KROVE"])", {"Ardentwell", ""}},
        {R"({"name":7,"icon":"ff"})", {"Ardentwell", "ff"}},
        {R"({"name":"Asha's Books"})", {"Asha's Books", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Clears the previous case's file so that the null case really finds none; removing a file
        // that is not there is no error.
        fs::remove(shortcuts_file_path());
        if (c.file) test::write_file(shortcuts_file_path(), c.file);
        EXPECT_EQ(load_shortcut_brand(), c.brand);
    }

    // Separators, reserved characters and control characters are dropped, and spaces and dots are
    // trimmed at the end. Leading dots stay, so "../../etc/passwd" loses its three slashes and
    // becomes "....etcpasswd". The bytes C2 85 are one control character in UTF-8 and go together,
    // while the bytes of the rupee sign stay. When nothing is left, as for " ... ", the default
    // name is used.
    const std::pair<std::string, std::string> names[] = {
        {"KROVE", "KROVE"},
        {"../../etc/passwd", "....etcpasswd"},
        {"  A<b>:c\"d|e?f*g\\h  ", "Abcdefgh"},
        {"Tab\tand\x7f\xc2\x85 bell\x07", "Taband bell"},
        {"Name...", "Name"},
        {" ... ", "Ardentwell"},
        {"", "Ardentwell"},
        {"₹ Books", "₹ Books"},
    };
    for (const auto& [name, safe] : names) {
        EXPECT_EQ(sanitize_shortcut_name(name), safe) << name;
    }
}

TEST_F(AppStartup, TheDebugScreenAppliesOnlyWithABookArgument) {
    const fs::path book = book_with_pan();
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> screen;
        Page page;
        bool book_open;
    };
    // Screen names match whatever their case. The argument alone makes the variable count, even if
    // the book fails to open: the missing file still lands on Issues, while no argument leaves
    // Dashboard.
    const Case cases[] = {
        {{book.string()}, "issues", Page::Issues, true},
        {{book.string()}, "tradescore", Page::TradeScore, true},
        {{book.string()}, "YearEndPrices", Page::YearEndPrices, true},
        // No vouchers: the book opens on Import; an unknown name keeps it.
        {{book.string()}, "Browser", Page::Import, true},
        {{book.string()}, std::nullopt, Page::Import, true},
        {{(data_.path() / "missing.qmk").string()}, "issues", Page::Issues, false},
        {{}, "issues", Page::Dashboard, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen.value_or("(unset)") + " with " +
                     (c.args.empty() ? "no argument" : c.args.front()));
        test::ScopedEnv screen("QUILLMARSH_DEBUG_SCREEN", c.screen);
        auto app = create_app_state(c.args);
        EXPECT_EQ(app->page, c.page);
        EXPECT_EQ(app->book.has_value(), c.book_open);
        if (!c.book_open && !c.args.empty()) {
            EXPECT_EQ(app->status_line, "not an account file (missing mode)");
        }
    }
}

TEST_F(AppStartup, RepaintDiagnosticsAreOnForAnyValueButEmptyAndZero) {
    // The value is not read as a yes or no word, so "no" switches the diagnostics on.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"no", true}, {"1", true}};
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        test::ScopedEnv repaint("QUILLMARSH_DEBUG_REPAINT", value);
        EXPECT_EQ(create_app_state({})->repaint_debug.enabled, on);
    }
}

TEST_F(AppStartup, WithoutTheSemiboldFileHeadingsStillDrawInTheProportionalFont) {
    test::TempDir fonts;
    // Copies all the fonts this test needs except the semibold one, so the heading has to fall
    // back.
    for (std::string_view file : {FONT_REGULAR, FONT_SYMBOLS, FONT_MONOSPACE}) {
        // The font constants may name a file in a subfolder, and copy_file does not create
        // folders.
        fs::create_directories((fonts.path() / file).parent_path());
        fs::copy_file(default_font_folder() / file, fonts.path() / file);
    }
    test::HeadlessUi ui(fonts.path());
    const ImFont* heading = ui.styles().heading;
    ASSERT_NE(heading, nullptr);
    // The fallback is a separate font at the heading's own size, not the body font used again, and
    // it must still carry the symbols checked below.
    EXPECT_EQ(heading->FontSize, 22);
    EXPECT_NE(heading, ui.styles().body);
    EXPECT_TRUE(font_has_glyphs(*heading, "Trial balance ₹ ⚠ ⟳"));
    ui.frame([&] {
        ImGui::Begin("page");
        label_text("Trial balance", ui.styles().heading);
        ImGui::End();
    });
    auto item = ui.find("Trial balance");
    ASSERT_TRUE(item);
    EXPECT_GT(item->max_x - item->min_x, 50);
}

TEST_F(AppStartup, NoFontFileAtAllLeavesTheToolkitsOwnFont) {
    test::TempDir empty;
    test::HeadlessUi ui(empty.path());
    ASSERT_NE(ui.styles().body, nullptr);
    EXPECT_TRUE(font_has_glyphs(*ui.styles().body, "Opened"));
}

TEST_F(AppStartup, ACopiedProgramRemovesItsUpdateLeftoversAndReportsARunnerError) {
    test::TempDir folder;
    const fs::path program = folder.path() / "qmx";
    // The program clears leftovers beside its own file, so a copy keeps the test out of the build
    // folder. "qmx.keep" shares the stem but is not a name that staging an update uses, so it must
    // survive.
    fs::copy_file(test::qmx_path(), program);
    test::write_file(folder.path() / "qmx.old", "old");
    test::write_file(folder.path() / "qmx.new", "new");
    test::write_file(folder.path() / "qmx.keep", "keep");

    // Without a display the run ends by itself at the window error. Leak detection is off because,
    // in a sanitizer build, a leak report could change both the exit code and the error text.
    test::ChildProcess run(program, {},
                           {{"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(120), 1);
    EXPECT_TRUE(run.stderr_text().starts_with("Error: could not open the window: "))
        << run.stderr_text();
    EXPECT_FALSE(fs::exists(folder.path() / "qmx.old"));
    EXPECT_FALSE(fs::exists(folder.path() / "qmx.new"));
    EXPECT_TRUE(fs::exists(folder.path() / "qmx.keep"));
}

TEST_F(AppStartup, TheBuiltInIconDecodesToItsPixelsAndABrokenOneToNothing) {
    const RgbaImage icon = load_builtin_window_icon();
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    EXPECT_EQ(icon.pixels.size(), 256u * 256u * 4u);
    // A PNG's signature and header chunk take 33 bytes, so the cut data still states the picture's
    // size but lacks most of its pixels. The width must nevertheless come back as 0, not as the
    // size already read.
    const RgbaImage broken = decode_png(BUILTIN_LOGO_PNG.substr(0, 100));
    EXPECT_TRUE(broken.empty());
    EXPECT_EQ(broken.width, 0);
}

// A restart or a link handed to the desktop starts a program directly: an
// argument is never read by a shell.
TEST_F(AppStartup, OtherProgramsStartWithoutAShell) {
    test::TempDir folder;
    // A shell would split this name at the space and semicolon and run the touch inside it; passed
    // directly, it is just one odd file name.
    const fs::path target = folder.path() / "a b; $(touch injected) `x`";
    ASSERT_TRUE(spawn_detached("/usr/bin/touch", {target.string()}));
    // The started program is not waited for, so the test polls for its file, 500 times 10 ms or
    // about 5 seconds at most.
    for (int i = 0; i < 500 && !fs::exists(target); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(target));
    // A relative path: a shell started from here would have left the file in the test's own
    // working directory.
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(folder.path() / "injected"));

    // A program that cannot be started must be reported to the caller, not just fail unseen in the
    // new process.
    auto missing = spawn_detached(folder.path() / "no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("could not start ")) << missing.error();
}

}  // namespace
}  // namespace qm
