/*
 * Runs the launcher refresh on a temporary home and data folder and checks the files it leaves
 * behind. The fixture plans one job; most tests then lay out old launchers, run the job and read
 * back the launchers, the icon and the record in shortcuts.json. Together they pin that existing
 * launchers are renamed or replaced, that missing ones are not created, and that the record moves
 * only when the launchers could be written. Inode numbers tell a file left alone from one made
 * anew. The last two tests skip the job and check the entry text and the icon images directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_main.h"
#include "platform/image.h"
#include "shortcuts/launchers.h"
#include "shortcuts/shortcuts.h"
#include "support/child_process.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Differs from the text the job writes, so finding it after a run shows that the file was not
// touched.
const std::string INSTALLER_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Ardentwell\nExec=qmx\nTerminal=false\n";

// Gives 0 when the file cannot be read, so two missing files compare equal. Check that the file
// exists before relying on equal numbers.
ino_t inode_of(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Members are initialised in the order declared, and that order matters: the temporary home comes
// first, then HOME is pointed at it, then the paths are built from it. The constructor body plans
// the job last, when the environment is already in place.
class DesktopLauncher : public ::testing::Test {
  protected:
    DesktopLauncher() {
        fs::create_directories(apps_);
        fs::create_directories(desktop_);
        job_ =
            plan_shortcut_refresh("KROVE", BUILTIN_LOGO_PNG, install_folder(home_) / "qmx", home_)
                .value();
    }

    fs::path apps(const char* name) const { return apps_ / name; }
    fs::path desktop(const char* name) const { return desktop_ / name; }
    // Built with the program's own text function, so it proves which entry was written and where.
    // The text itself is checked by the quoting test further down.
    std::string expected_entry() const {
        return desktop_entry_text("KROVE", job_.program_path, data_.path() / "brand.png");
    }
    std::string recorded() const { return test::read_file(data_.path() / "shortcuts.json"); }

    test::TempDataFolder data_;
    test::TempDir home_dir_;
    fs::path home_ = home_dir_.path();
    test::ScopedEnv home_env_{"HOME", home_.string()};
    // With the XDG variables unset, the defaults below HOME apply. Values from the developer's
    // session would lead the job out of the temporary home.
    test::ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
    fs::path apps_ = home_ / ".local/share/applications";
    fs::path desktop_ = home_ / "Desktop";
    ShortcutJob job_;
};

TEST_F(DesktopLauncher, TheFirstStartRenamesTheInstallersLaunchersAndTheSecondChangesNone) {
    test::write_file(apps("Ardentwell.desktop"), INSTALLER_ENTRY);
    test::write_file(desktop("Ardentwell.desktop"), INSTALLER_ENTRY);

    run_shortcuts_job(job_);

    for (const fs::path& folder : {apps_, desktop_}) {
        SCOPED_TRACE(folder.string());
        EXPECT_FALSE(fs::exists(folder / "Ardentwell.desktop"));
        EXPECT_EQ(test::read_file(folder / "KROVE.desktop"), expected_entry());
        EXPECT_EQ(fs::status(folder / "KROVE.desktop").permissions(), fs::perms(0755));
    }
    const RgbaImage icon = decode_png(test::read_file(data_.path() / "brand.png"));
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    EXPECT_EQ(recorded(), R"({"name":"KROVE","icon":")" + job_.icon_hash + R"("})");

    // Nothing changed: the launchers stay the very same files, the icon is
    // written again.
    const ino_t apps_file = inode_of(apps("KROVE.desktop"));
    const ino_t desktop_file = inode_of(desktop("KROVE.desktop"));
    // The icon goes while the record still matches, which shows that the second run writes the
    // icon without consulting the record.
    fs::remove(data_.path() / "brand.png");
    run_shortcuts_job(job_);
    EXPECT_EQ(inode_of(apps("KROVE.desktop")), apps_file);
    EXPECT_EQ(inode_of(desktop("KROVE.desktop")), desktop_file);
    EXPECT_TRUE(fs::exists(data_.path() / "brand.png"));
    EXPECT_EQ(recorded(), R"({"name":"KROVE","icon":")" + job_.icon_hash + R"("})");
}

TEST_F(DesktopLauncher, OnlyLaunchersThatExistAreRefreshedAndOldNamesAreAllReplaced) {
    // The user deleted the desktop launcher; the recorded name is the old
    // brand's, with another icon.
    test::write_file(data_.path() / "shortcuts.json", R"({"name":"KROVE","icon":"1f"})");
    // Both the installer's name and the current one are present, so the job must remove the first
    // and replace the second, ending with a single launcher.
    test::write_file(apps("Ardentwell.desktop"), INSTALLER_ENTRY);
    test::write_file(apps("KROVE.desktop"), INSTALLER_ENTRY);
    // A second name keeps the old file alive, so that its inode number cannot
    // be handed to the new one and the old text shows it was not rewritten.
    const fs::path old_link = home_ / "old-launcher";
    fs::create_hard_link(apps("KROVE.desktop"), old_link);
    const ino_t old_file = inode_of(old_link);

    run_shortcuts_job(job_);

    EXPECT_FALSE(fs::exists(apps("Ardentwell.desktop")));
    EXPECT_EQ(test::read_file(apps("KROVE.desktop")), expected_entry());
    EXPECT_NE(inode_of(apps("KROVE.desktop")), old_file);  // made anew
    // The old text is still there through the second name, so the new entry went into a new file
    // and was not written over the old contents.
    EXPECT_EQ(test::read_file(old_link), INSTALLER_ENTRY);
    EXPECT_TRUE(fs::is_empty(desktop_));
    EXPECT_EQ(recorded(), R"({"name":"KROVE","icon":")" + job_.icon_hash + R"("})");

    // Without any launcher nothing is made, and the record is kept up.
    fs::remove(apps("KROVE.desktop"));
    run_shortcuts_job(job_);
    EXPECT_TRUE(fs::is_empty(apps_));
    EXPECT_TRUE(fs::is_empty(desktop_));
}

// The fixture planned the job before this configuration file existed, so the desktop folder has to
// be looked up when the job runs. $HOME in the file stands for the temporary home.
TEST_F(DesktopLauncher, TheDesktopFolderComesFromTheUserDirectories) {
    test::write_file(home_ / ".config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    test::write_file(home_ / "Bureau/Ardentwell.desktop", INSTALLER_ENTRY);
    test::write_file(desktop("Ardentwell.desktop"), INSTALLER_ENTRY);

    run_shortcuts_job(job_);

    EXPECT_EQ(test::read_file(home_ / "Bureau/KROVE.desktop"), expected_entry());
    EXPECT_FALSE(fs::exists(home_ / "Bureau/Ardentwell.desktop"));
    // ~/Desktop is not the desktop folder now.
    EXPECT_EQ(test::read_file(desktop("Ardentwell.desktop")), INSTALLER_ENTRY);
}

// One launcher succeeds and the other fails. The good one is still renamed, but the record keeps
// its old icon value, so the next start sees a difference and tries again.
TEST_F(DesktopLauncher, ALauncherThatCannotBeWrittenKeepsTheRecordForTheNextStart) {
    const std::string before = R"({"name":"KROVE","icon":"1f"})";
    test::write_file(data_.path() / "shortcuts.json", before);
    test::write_file(apps("Ardentwell.desktop"), INSTALLER_ENTRY);
    // A folder in the launcher's place: it can be neither removed nor replaced.
    test::write_file(desktop("KROVE.desktop") / "keep", "x");

    run_shortcuts_job(job_);

    EXPECT_EQ(test::read_file(apps("KROVE.desktop")), expected_entry());
    EXPECT_TRUE(fs::is_directory(desktop("KROVE.desktop")));
    EXPECT_EQ(recorded(), before);
}

TEST_F(DesktopLauncher, WithoutALogoTheLauncherHasNoIcon) {
    test::write_file(apps("Ardentwell.desktop"), INSTALLER_ENTRY);
    // Only the image bytes change; the job must carry on without an icon, not give up on the
    // launcher.
    job_.logo_png = "not an image";
    run_shortcuts_job(job_);
    const std::string entry = test::read_file(apps("KROVE.desktop"));
    EXPECT_EQ(entry, desktop_entry_text("KROVE", job_.program_path, std::nullopt));
    EXPECT_EQ(entry.find("Icon="), std::string::npos);
    EXPECT_FALSE(fs::exists(data_.path() / "brand.png"));
}

// Exec takes two layers of escaping. Inside the quotes a $ becomes \$, and the string rule then
// doubles the backslash to \\$; a single backslash ends as four. A percent sign is doubled because
// it would start a field code. Path takes the string rule alone, so percent signs and quotes stay
// as they are.
TEST_F(DesktopLauncher, ProgramPathsAreQuotedInExecAndEscapedInPathAsTheFormatRequires) {
    struct Case {
        const char* program;
        const char* exec;
        const char* path;
    };
    const Case cases[] = {
        {"/opt/My Apps/qmx", R"(Exec="/opt/My Apps/qmx")", "Path=/opt/My Apps"},
        {"/opt/50% off/$qmx", R"(Exec="/opt/50%% off/\\$qmx")", "Path=/opt/50% off"},
        {"/opt/a\\b \"c\"/qmx", R"(Exec="/opt/a\\\\b \\"c\\"/qmx")", R"(Path=/opt/a\\b "c")"},
    };
    const fs::path validator = "/usr/bin/desktop-file-validate";
    ASSERT_TRUE(fs::exists(validator)) << "scripts/setup installs desktop-file-utils";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string entry = desktop_entry_text("KROVE", c.program, "/data/brand.png");
        // The newlines around the expected text make it match a whole line, not a part of one.
        EXPECT_NE(entry.find(std::string("\n") + c.exec + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::string("\n") + c.path + "\n"), std::string::npos) << entry;
        const fs::path file = apps_ / "KROVE.desktop";
        test::write_file(file, entry);
        test::ChildProcess validate(validator, {file.string()});
        EXPECT_EQ(validate.wait(30), 0) << entry;
    }
}

TEST_F(DesktopLauncher, IconEntriesAreMadeInEverySizeFromAnyLogo) {
    // Twice as wide as high, and between the icon sizes, so the square icons need both shrinking
    // and enlarging.
    RgbaImage logo;
    logo.width = 40;
    logo.height = 20;
    logo.pixels.assign(static_cast<size_t>(40 * 20 * 4), 0);
    for (size_t i = 0; i < logo.pixels.size(); i += 4) {
        logo.pixels[i] = 200;      // red
        logo.pixels[i + 3] = 255;  // opaque
    }
    std::span<const int> sizes(BRAND_ICON_SIZES);
    std::vector<int> made;
    // Each call takes the sizes it has dealt with off the front of the span, which is what ends
    // the loop.
    while (auto entry = next_brand_icon_entry(logo, sizes)) {
        const RgbaImage image = decode_png(entry->png);
        ASSERT_EQ(image.width, entry->size);
        ASSERT_EQ(image.height, entry->size);
        // A flat colour stays flat through the filter.
        EXPECT_EQ(image.pixels[0], 200);
        // The last byte is the alpha of the bottom right pixel: the icon is opaque to its corner,
        // with no clear border around the wide logo.
        EXPECT_EQ(image.pixels[image.pixels.size() - 1], 255);
        made.push_back(entry->size);
    }
    EXPECT_EQ(made, (std::vector<int>{16, 32, 48, 256}));
    std::span<const int> again(BRAND_ICON_SIZES);
    // An empty logo yields no entry and still uses up the sizes, so a caller's loop ends.
    EXPECT_FALSE(next_brand_icon_entry(RgbaImage{}, again));
    EXPECT_TRUE(again.empty());
}

}  // namespace
}  // namespace qm
