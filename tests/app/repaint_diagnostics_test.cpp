#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app.h"
#include "frame_update.h"
#include "repaint_debug.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"
#include "support/ui_harness.h"
#include "support/xvfb_screen.h"

namespace qm {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

RepaintCause cause(std::string where, std::string reason = {}) {
    return RepaintCause{std::move(reason), std::move(where)};
}

// A log in a folder of the test's own.
class RepaintDiagnostics : public ::testing::Test {
  protected:
    test::TempDir dir;
    RepaintDebug debug;
    void SetUp() override { debug.log_path = dir.path() / "quillmarsh-repaint.log"; }
};

TEST_F(RepaintDiagnostics, LabelsCausesByPackageAndPathBelowSrc) {
    struct Case {
        const char* file;
        uint32_t line;
        const char* reason;
        const char* label;
    };
    const Case cases[] = {
        {"quillmarsh/src/ui/nav_panel.cpp", 120, "", "ui/nav_panel.cpp:120"},
        {"quillmarsh\\src\\ui\\nav_panel.cpp", 120, "", "ui/nav_panel.cpp:120"},
        {"/home/x/.cargo/name-1.2.3/src/widgets.cpp", 7, "animation",
         "name/widgets.cpp:7 (animation)"},
        {"src/app.cpp", 3, "", "app.cpp:3"},
        {"lib/src2/x.cpp", 3, "", "lib/src2/x.cpp:3"},
        {"/opt/imgui/src/imgui.cpp", 9, "", "imgui/imgui.cpp:9"},
        {"/a/outer-2/src/inner/src/deep.cpp", 1, "", "inner/deep.cpp:1"},
        {"/-1.0/src/x.cpp", 5, "", "x.cpp:5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repaint_cause_label(c.file, c.line, c.reason), c.label) << c.file;
    }
    EXPECT_EQ(split_cause_place("quillmarsh/src/a.cpp:42"),
              std::make_pair(std::string_view("quillmarsh/src/a.cpp"), 42u));
}

// The build maps the checkout folder to "quillmarsh" (relative or absolute),
// so our own causes count under the own package whatever it is called.
TEST_F(RepaintDiagnostics, OwnCausesCountUnderTheirPathWhateverTheCheckoutIsCalled) {
    auto here = std::source_location::current();
    const auto label = repaint_cause_label(here.file_name(), here.line(), "");
    EXPECT_EQ(std::string_view(here.file_name()),
              "quillmarsh/tests/app/repaint_diagnostics_test.cpp");
    EXPECT_EQ(label,
              fmt::format("quillmarsh/tests/app/repaint_diagnostics_test.cpp:{}", here.line()));
}

TEST_F(RepaintDiagnostics, CountsASecondSortsItsCausesAndLogsThemAll) {
    set_repaint_debug(debug, true);
    ASSERT_TRUE(debug.log.is_open());
    // Sixteen places: "a" twice in one frame with one reason, once with
    // another; fifteen more once each.
    std::vector<RepaintCause> first = {
        cause("quillmarsh/src/a.cpp:1", "x"), cause("quillmarsh/src/a.cpp:1", "x"),
        cause("quillmarsh/src/a.cpp:1", "y"), cause("quillmarsh/src/repaint_debug.cpp:200", "own")};
    for (int i = 0; i < 14; ++i)
        first.push_back(cause(fmt::format("src/m{:02}.cpp:{}", 14 - i, i)));
    count_repaint_frame(debug, 10.0, first, "Dashboard");
    count_repaint_frame(debug, 10.5, {}, "Dashboard");
    EXPECT_TRUE(debug.last_causes.empty()) << "no second has ended yet";
    count_repaint_frame(debug, 11.0, {}, "Dashboard");

    ASSERT_EQ(debug.last_causes.size(), 16u);
    EXPECT_EQ(debug.last_causes[0], std::make_pair(std::string("a.cpp:1 (x)"), 2u));
    EXPECT_EQ(debug.last_causes[1], std::make_pair(std::string("a.cpp:1 (y)"), 1u));
    EXPECT_EQ(debug.last_causes[2].first, "m01.cpp:13");  // equal counts in label order
    EXPECT_EQ(debug.last_causes[15].first, "m14.cpp:0");
    EXPECT_EQ(debug.fps, 3u);
    EXPECT_TRUE(debug.counts.empty());

    const auto lines = lines_of(read_file(debug.log_path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("---- repaint debug on 20")) << lines[0];
    EXPECT_NE(
        lines[1].find(" page=Dashboard fps=3 2x a.cpp:1 (x) | 1x a.cpp:1 (y) | 1x m01.cpp:13"),
        std::string::npos)
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" | 1x m14.cpp:0")) << "every entry is logged";
    EXPECT_EQ(lines[1].find("repaint_debug"), std::string::npos);
}

TEST_F(RepaintDiagnostics, QuietSecondLogsIdleAndSwitchingAgainAppendsAHeader) {
    set_repaint_debug(debug, true);
    count_repaint_frame(debug, 3.0, {cause("quillmarsh/src/repaint_debug.cpp:9")}, "Start");
    count_repaint_frame(debug, 4.0, {cause("quillmarsh/src/repaint_debug.cpp:9")}, "Start");
    EXPECT_TRUE(debug.last_causes.empty());
    set_repaint_debug(debug, false);
    EXPECT_FALSE(debug.log.is_open());
    EXPECT_EQ(debug.fps, 2u) << "fps stays when switched off";
    set_repaint_debug(debug, true);

    const auto lines = lines_of(read_file(debug.log_path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with(" page=Start fps=2 idle")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("---- repaint debug on ")) << lines[2];
    struct stat info {};
    ASSERT_EQ(stat(debug.log_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Someone else may plant the log's name in a shared folder: the link is not
// followed and nothing is written through it, silently.
TEST_F(RepaintDiagnostics, RefusesAPlantedLinkAndStaysOnWithoutALog) {
    const auto target = dir.path() / "victim.txt";
    std::ofstream(target) << "keep\n";
    std::filesystem::create_symlink(target, debug.log_path);
    set_repaint_debug(debug, true);
    EXPECT_TRUE(debug.enabled);
    EXPECT_FALSE(debug.log.is_open());
    count_repaint_frame(debug, 1.0, {}, "Start");
    count_repaint_frame(debug, 2.5, {}, "Start");
    EXPECT_EQ(read_file(target), "keep\n");
    EXPECT_EQ(debug.fps, 1u);
}

TEST_F(RepaintDiagnostics, LogLivesInTheUsersRuntimeFolder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(RepaintDebug::repaint_log_path(), "/run/user/4242/quillmarsh-repaint.log");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RepaintDebug::repaint_log_path(),
              std::filesystem::temp_directory_path() / "quillmarsh-repaint.log");
    if (runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

// Headless frames of the whole frame update: the chord switches on and off
// on the home screen, the overlay shows the last second, and the
// once-a-second request is asked but never counted.
TEST_F(RepaintDiagnostics, ChordTogglesTheOverlayOnEveryFrame) {
    test::TempDataFolder data;
    test::TempDir dir;
    test::HeadlessUi ui;
    App app;
    app.repaint_debug.log_path = dir.path() / "quillmarsh-repaint.log";
    double clock = 0;
    auto queue = std::make_shared<RepaintQueue>([&] { return clock; });
    FrameContext ctx;
    ctx.repaint = RepaintHandle(queue);
    auto chord = [&](bool down) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().KeyCtrl = down;
        ImGui::GetIO().KeyShift = down;
        ui.press_key(GLFW_KEY_F12, down);
    };
    auto frame = [&](double step) {
        clock += step;
        queue->take_due();
        ui.frame([&] { update_app(app, ctx); }, step);
    };
    frame(0.1);
    EXPECT_FALSE(app.repaint_debug.enabled);
    EXPECT_EQ(queue->pending_count(), 0u) << "nothing asked while off";
    chord(true);
    frame(0.1);
    chord(false);
    ASSERT_TRUE(app.repaint_debug.enabled);
    EXPECT_TRUE(ui.find("Repaint debug · Start · 0 fps"));
    EXPECT_TRUE(ui.find("idle: nothing asked for frames"));
    EXPECT_TRUE(ui.find(
        fmt::format("Ctrl+Shift+F12 hides · log in {}", app.repaint_debug.log_path.string())));
    EXPECT_EQ(queue->pending_count(), 1u);

    // Seven frames over 1.6 seconds.
    for (int i = 0; i < 5; ++i) frame(0.19);
    EXPECT_EQ(app.repaint_debug.frames, 6u);
    frame(0.65);
    EXPECT_EQ(app.repaint_debug.fps, 4u);
    EXPECT_TRUE(app.repaint_debug.last_causes.empty()) << "the own request is not counted";
    frame(0.1);
    auto header = ui.find("Repaint debug · Start · 4 fps");
    ASSERT_TRUE(header);
    EXPECT_TRUE(ui.drew_colour(IM_COL32(230, 103, 103, 255)));
    // In the lower right corner, at least 520 points wide.
    EXPECT_LT(header->min_x, 1280 - 14 - 520);
    EXPECT_LT(header->max_x, 1280 - 14);
    auto footer = ui.find(
        fmt::format("Ctrl+Shift+F12 hides · log in {}", app.repaint_debug.log_path.string()));
    ASSERT_TRUE(footer);
    EXPECT_LE(footer->max_y, 820 - 44);

    // 3 frames over a second: green; fourteen causes shown of fifteen.
    for (int i = 0; i < 15; ++i) queue->request(fmt::format("r{:02}", i));
    frame(0.5);
    frame(0.5);
    ASSERT_EQ(app.repaint_debug.last_causes.size(), 15u);
    frame(0.1);
    EXPECT_TRUE(ui.drew_colour(IM_COL32(76, 195, 138, 255)));
    EXPECT_TRUE(ui.find(fmt::format("   1x {}", app.repaint_debug.last_causes[13].first)));
    EXPECT_FALSE(ui.find(fmt::format("   1x {}", app.repaint_debug.last_causes[14].first)));

    chord(true);
    frame(0.1);
    chord(false);
    EXPECT_FALSE(app.repaint_debug.enabled);
    EXPECT_FALSE(ui.find("idle: nothing asked for frames"));
    EXPECT_FALSE(app.repaint_debug.log.is_open());
}

TEST_F(RepaintDiagnostics, AnIdleWindowLogsIdleEverySecondUnderXvfb) {
    if (!test::XvfbScreen::available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TempDataFolder data;
    test::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    test::XvfbScreen screen;
    ASSERT_TRUE(screen.ready()) << "Xvfb did not start";
    test::ChildProcess qmx(test::qmx_path(), {},
                           {{"DISPLAY", screen.display()},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"ASAN_OPTIONS", "detect_leaks=0"},
                            {"XDG_RUNTIME_DIR", runtime.path().string()},
                            {"QUILLMARSH_DEBUG_REPAINT", "1"}});
    ASSERT_TRUE(qmx.started());
    ASSERT_TRUE(screen.wait_for_window("KROVE", 60)) << qmx.stderr_text();
    const auto log = runtime.path() / "quillmarsh-repaint.log";
    // Once the start-up frames are through, the seconds are quiet.
    size_t idle = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (idle < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        idle = 0;
        for (const std::string& line : lines_of(read_file(log))) {
            if (line.ends_with(" idle")) ++idle;
        }
    }
    const std::string text = read_file(log);
    EXPECT_TRUE(text.starts_with("---- repaint debug on ")) << text;
    EXPECT_GE(idle, 3u) << text << qmx.stderr_text();
    EXPECT_NE(text.find(" page=Start fps=1 idle"), std::string::npos) << text;
    EXPECT_TRUE(qmx.running()) << qmx.stderr_text();
}

}  // namespace
}  // namespace qm
