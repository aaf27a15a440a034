#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app.h"
#include "app/frame_test_support.h"
#include "app_main.h"
#include "db/accounts.h"
#include "db/vouchers.h"
#include "frame_update.h"
#include "merge/merged_view.h"
#include "platform/gui/window_runner.h"
#include "shortcuts/shortcuts.h"
#include "support/book_builder.h"
#include "support/fixed_today.h"
#include "support/must.h"
#include "support/screen_scenes.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "support/xvfb_screen.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace qm {
namespace {

RgbaImage solid(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    for (int i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {200, 40, 10, 255});
    return image;
}

TEST(WindowBrand, TheFirstFrameMakesTheLogoTextureTitleIconAndLauncherJob) {
    test::TempDataFolder data;
    test::HeadlessUi ui;
    std::unique_ptr<App> app = create_app_state({});
    test::RecordingWindow window;
    test::FakeShell shell;
    shell.program = install_folder("/home/asha") / "qmx";
    FrameContext ctx;
    ctx.window = &window;
    ctx.services = shell.services();

    ui.frame([&] { update_app(*app, ctx); });
    // The logo comes first; the home panel's lockup is loaded as it is drawn.
    ASSERT_EQ(window.textures.size(), 2u);
    EXPECT_EQ(window.textures[0].first, "brand-logo");
    EXPECT_EQ(window.textures[1].first, "brand-lockup-light");
    EXPECT_EQ(window.textures[0].second.width, 256);
    EXPECT_EQ(app->brand.logo_texture, 1u);
    EXPECT_FALSE(app->pending_brand_image);
    EXPECT_EQ(window.titles, std::vector<std::string>{"KROVE"});
    ASSERT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(window.icons[0].width, 64);
    EXPECT_EQ(window.icons[0].height, 64);
    EXPECT_EQ(window.icons[0].pixels.size(), 64u * 64 * 4);

    ASSERT_EQ(shell.jobs.size(), 1u);
    EXPECT_EQ(shell.jobs[0].name, "KROVE");
    EXPECT_EQ(shell.jobs[0].logo_png, BUILTIN_LOGO_PNG);
    EXPECT_EQ(shell.jobs[0].icon_hash, shortcut_icon_hash(BUILTIN_LOGO_PNG));
    EXPECT_FALSE(shell.jobs[0].icon_hash.empty());
    EXPECT_EQ(shell.jobs[0].program_path, *shell.program);

    // The home screen: the sections in the side panel (under the lockup
    // image), the home panel beside it.
    ui.frame([&] { update_app(*app, ctx); });
    auto section = ui.find("Backup");
    auto home = ui.find("Open an account");
    ASSERT_TRUE(section && home);
    EXPECT_LT(section->max_x, 248);
    EXPECT_GE(home->min_x, 248 + 32);
    EXPECT_GE(home->min_y, 32);
    // Once only, and no fetch without a book.
    EXPECT_EQ(window.titles.size(), 1u);
    EXPECT_EQ(window.textures.size(), 2u);  // the logo and the lockup, each once
    EXPECT_EQ(shell.jobs.size(), 1u);
    EXPECT_FALSE(app->auto_corporate_actions_done);
    EXPECT_FALSE(app->auto_prices_done);
}

TEST(WindowBrand, TheLauncherJobStartsOnlyFromTheInstallFolder) {
    const std::filesystem::path install = install_folder("/home/asha");
    EXPECT_EQ(install, "/home/asha/.local/opt/Brindlemoor");
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> program;
        std::optional<std::filesystem::path> home;
        bool starts;
    };
    const std::vector<Case> cases = {
        {"installed", install / "qmx", "/home/asha", true},
        {"other ASCII case", "/HOME/asha/.LOCAL/opt/brindlemoor/qmx", "/home/asha", true},
        {"elsewhere", "/opt/elsewhere/qmx", "/home/asha", false},
        {"a folder below", install / "bin" / "qmx", "/home/asha", false},
        {"no program path", std::nullopt, "/home/asha", false},
        {"no home", install / "qmx", std::nullopt, false},
        {"program without folder", "qmx", "/home/asha", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        app.brand.logo_png = "\x01\x02";
        test::FakeShell shell;
        shell.program = c.program;
        shell.home = c.home;
        FrameContext ctx;
        ctx.services = shell.services();
        start_shortcut_refresh(app, ctx);
        ASSERT_EQ(shell.jobs.size(), c.starts ? 1u : 0u);
        if (c.starts) {
            EXPECT_EQ(shell.jobs[0].icon_hash, "100000001b5");
            EXPECT_EQ(shell.jobs[0].logo_png, "\x01\x02");
        }
    }
}

TEST(WindowBrand, NamesHashesAndFoldersAreComparedAsTheLaunchersNeed) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"KROVE", "KROVE"},
        {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
        {"Tab\there\x7f \xc2\x85next", "Tabhere next"},  // 9, 127 and U+0085 dropped
        {"  Books...  ", "Books"},
        {"Books. . .", "Books. . "},  // trimmed before the stops go
        {"₹ Ledger", "₹ Ledger"},
        {"", "Ardentwell"},
        {" ?*. ", "Ardentwell"},
        {"...", "Ardentwell"},
    };
    for (const auto& [name, expected] : names) {
        EXPECT_EQ(sanitize_shortcut_name(name), expected) << name;
    }

    EXPECT_EQ(shortcut_icon_hash(""), "");
    EXPECT_EQ(shortcut_icon_hash("\x01\x02"), "100000001b5");
    EXPECT_EQ(shortcut_icon_hash(std::string_view("\x00", 1)), "0");

    struct Folders {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Folders& f : std::vector<Folders>{
             {"/home/A/x", "/home/a/X", true},
             {"/home/a/x", "/home/a/x/", false},
             {"/home/É", "/home/é", false},  // only ASCII letters fold
             {"/home/a_b", "/home/a_B", true},
             {"/home/[", "/home/{", false},
         }) {
        EXPECT_EQ(same_folder_text(f.a, f.b), f.same) << f.a << " vs " << f.b;
    }
}

TEST(WindowBrand, TheIconFitsWithin64KeepingItsShape) {
    struct Case {
        int width, height, fitted_width, fitted_height;
    };
    for (const Case& c : std::vector<Case>{{256, 256, 64, 64},
                                           {64, 64, 64, 64},
                                           {300, 100, 64, 21},
                                           {1, 300, 1, 64},
                                           {32, 16, 64, 32},
                                           {500, 3, 64, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const RgbaImage icon = fit_window_icon(solid(c.width, c.height));
        EXPECT_EQ(icon.width, c.fitted_width);
        EXPECT_EQ(icon.height, c.fitted_height);
        ASSERT_EQ(icon.pixels.size(), static_cast<size_t>(icon.width) * icon.height * 4);
        // A filter that blends neighbours keeps a single colour as it is.
        EXPECT_EQ(icon.pixels[0], 200);
        EXPECT_EQ(icon.pixels[icon.pixels.size() - 4 + 1], 40);
    }
    EXPECT_TRUE(fit_window_icon(RgbaImage{}).empty());
}

TEST(WindowBrand, ALogoThatCannotBeDecodedGivesTheBuiltInIcon) {
    App app;
    app.brand.logo_png = "not a png";
    test::RecordingWindow window;
    test::FakeShell shell;
    FrameContext ctx;
    ctx.window = &window;
    ctx.services = shell.services();
    refresh_window_brand(app, ctx);
    ASSERT_EQ(window.icons.size(), 1u);
    EXPECT_EQ(window.icons[0].width, 64);
    EXPECT_EQ(window.icons[0].pixels, fit_window_icon(load_builtin_window_icon()).pixels);
    EXPECT_TRUE(window.textures.empty()) << "no pending image, no texture";
}

// Looked at, not compared: the window with a book, with the voucher window
// and with the merged-view chooser, light and dark, as PNG files in the
// build's screenshots folder.
TEST(WindowBrand, ScreenshotsOfTheBookTheVoucherWindowAndTheChooserUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::FixedToday today(make_date(2025, 6, 10));
    std::filesystem::path book_path;
    std::vector<std::filesystem::path> members;
    int64_t voucher = 0;
    {
        Book book = test::make_book(test::book_request("Meera Traders", true, "ABCPE1234F"));
        book_path = book.path;
        auto cash = find_account_id_by_code(book, "CASH");
        auto bank = find_account_id_by_code(book, "BANK");
        VoucherDraft draft{.date = make_date(2024, 7, 5),
                           .vtype = "Journal",
                           .narration = "Cash deposited at the bank",
                           .source = "MANUAL",
                           .source_ref = "",
                           .lines = {{"", "", *bank, 2500000}, {"", "", *cash, -2500000}}};
        voucher = test::must(post_voucher(book, draft), "post");
        members.push_back(book_path);
        members.push_back(
            test::make_book(test::book_request("Sita Rao", false, "BCDPF2345G")).path);
    }
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";

    std::unique_ptr<App> app;
    test::ScreenScenes scenes;
    scenes.prefix = "frame";
    scenes.names = {"book", "voucher", "chooser"};
    scenes.create = [&](const CreationContext& creation) {
        configure_ui(creation.pixels_per_point, default_font_folder());
        app = create_app_state({book_path.string()});
    };
    scenes.set_up = [&](size_t scene, bool dark) {
        app->theme = dark ? THEME_DARK : THEME_LIGHT;
        const std::string& name = scenes.names[scene];
        app->voucher_window.reset();
        app->pending_merged_page.reset();
        if (name == "chooser") {
            install_book(*app, test::must(merge_books("Rao Family", members), "merge"));
            app->pending_merged_page = Page::NewVoucher;
            return;
        }
        if (!app->book || !app->book->merged_sources.empty()) {
            install_book(*app, test::reopen(book_path));
        }
        app->page = Page::Dashboard;
        if (name == "voucher") app->voucher_window = voucher;
    };
    scenes.update = [&](FrameContext& ctx) { update_app(*app, ctx); };
    std::vector<std::string> taken;
    ASSERT_TRUE(test::shoot_scenes(screen, scenes, taken));
    EXPECT_EQ(taken.size(), 2 * scenes.names.size());
}

}  // namespace
}  // namespace qm
