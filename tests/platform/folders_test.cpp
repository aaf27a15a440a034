/*
 * Checks the folder helpers against a real temporary folder and a controlled environment. Renames
 * are judged by both ends afterwards, since a refused one must leave source and target as they
 * were. The base folder for application data is looked up under different pairs of XDG_DATA_HOME
 * and HOME.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

TEST(PlatformFolders, RenameNeverReplacesWhatIsThere) {
    test::TempDir dir;
    const auto& d = dir.path();
    test::write_file(d / "from.txt", "new");
    test::write_file(d / "to.txt", "old");
    std::filesystem::create_directories(d / "empty-dir");
    std::filesystem::create_directories(d / "src-dir");

    EXPECT_FALSE(rename_no_replace(d / "from.txt", d / "to.txt"));
    EXPECT_EQ(test::read_file(d / "to.txt"), "old");
    EXPECT_EQ(test::read_file(d / "from.txt"), "new");
    // POSIX rename would replace an empty folder.
    EXPECT_FALSE(rename_no_replace(d / "src-dir", d / "empty-dir"));
    EXPECT_TRUE(std::filesystem::exists(d / "src-dir"));

    EXPECT_TRUE(rename_no_replace(d / "from.txt", d / "moved.txt"));
    EXPECT_EQ(test::read_file(d / "moved.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(d / "from.txt"));
    EXPECT_TRUE(rename_no_replace(d / "src-dir", d / "dst-dir"));
    EXPECT_FALSE(rename_no_replace(d / "absent", d / "other"));
}

TEST(PlatformFolders, AppDataBaseFollowsTheXdgRules) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    // A relative or empty XDG value counts as unset and falls back to HOME; with neither variable
    // the answer is the current folder.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data"},       {"relative", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"}, {std::nullopt, "/home/u", "/home/u/.local/share"},
        {std::nullopt, std::nullopt, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.string());
        // Both variables are set in each round, so the environment of whoever runs the tests
        // cannot decide the result.
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(app_data_base(), c.expected);
    }
}

}  // namespace
}  // namespace qm
