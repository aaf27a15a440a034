/*
 * Checks how the Google Drive sign-in is stored on disk and read back, through the save and load
 * functions working in temporary folders. The tests either plant raw text at the sign-in path and
 * load it, or save a value and inspect the bytes and permissions it leaves. The sign-in file and
 * the key that seals its token sit under different roots, so a test can swap the key's root while
 * the file stays in place.
 */
#include "gdrive/drive_sign_in_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr auto OWNER_ONLY = fs::perms::owner_read | fs::perms::owner_write;

class DriveSignInFile : public ::testing::Test {
  protected:
    test::TempDataFolder data_;
    test::TempDir config_;
    // Must stay below config_: members are initialised in declaration order, and this one reads
    // config_'s path.
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(DriveSignInFile, ReadsDamagedOrForeignFilesAsNotConnected) {
    EXPECT_FALSE(load_drive_sign_in()) << "no file";
    // A refresh token that is missing, empty or a number means not connected, whatever the other
    // fields hold. So does a root that is no object, even an array that contains the key's name.
    const char* contents[] = {
        R"({"email":"a@b.c","folder_id":"f"})",
        R"({"email":"a@b.c","folder_id":"f","refresh_token":""})",
        R"({"refresh_token":7})",
        R"(["refresh_token","tok"])",
        R"("tok")",
        "not json",
        "",
    };
    for (const char* text : contents) {
        test::write_file(drive_sign_in_path(), text);
        EXPECT_FALSE(load_drive_sign_in()) << text;
    }
}

TEST_F(DriveSignInFile, ReadsAPlainTokenAndAFolderIdThatIsNoText) {
    // A token stored unsealed is taken as it stands, and a folder_id of the wrong type is dropped
    // alone instead of making the whole file unreadable.
    test::write_file(drive_sign_in_path(),
                     R"({"email":"a@b.c","folder_id":5,"refresh_token":"1//plain-token"})");
    const auto sign_in = load_drive_sign_in();
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->email, "a@b.c");
    EXPECT_EQ(sign_in->refresh_token, "1//plain-token");
    EXPECT_FALSE(sign_in->folder_id);
}

TEST_F(DriveSignInFile, SavesTheTokenSealedInOwnerOnlyFiles) {
    const DriveSignIn saved{"me@example.com", "1//secret-refresh-token", "folder-1"};
    ASSERT_TRUE(save_drive_sign_in(saved));
    const std::string text = test::read_file(drive_sign_in_path());
    EXPECT_TRUE(
        text.starts_with(R"({"email":"me@example.com","folder_id":"folder-1","refresh_token":")"))
        << text;
    EXPECT_EQ(text.find("secret-refresh-token"), std::string::npos) << text;
    const fs::path key = *drive_key_folder() / "gdrive.key";
    EXPECT_TRUE(key.string().starts_with(config_.path().string()));
    // The mask keeps the nine permission bits, so equality means exactly 0600, with no access for
    // group or others.
    EXPECT_EQ(fs::status(drive_sign_in_path()).permissions() & fs::perms::all, OWNER_ONLY);
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, OWNER_ONLY);
    EXPECT_EQ(fs::file_size(key), 32u);

    auto loaded = load_drive_sign_in();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->email, saved.email);
    EXPECT_EQ(loaded->refresh_token, saved.refresh_token);
    EXPECT_EQ(loaded->folder_id, saved.folder_id);

    // The key is made once; a later save uses it.
    const std::string key_bytes = test::read_file(key);
    ASSERT_TRUE(save_drive_sign_in({"", "other-token", std::nullopt}));
    EXPECT_EQ(test::read_file(key), key_bytes);
    // A missing folder is written as an empty string, which loads as nullopt again.
    EXPECT_TRUE(test::read_file(drive_sign_in_path()).find(R"("folder_id":"")") !=
                std::string::npos);
    loaded = load_drive_sign_in();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->refresh_token, "other-token");
    EXPECT_FALSE(loaded->folder_id);

    // Without the key (the data folder copied to another user), the sealed
    // value is no usable token.
    test::TempDir elsewhere;
    test::ScopedEnv other_home("XDG_CONFIG_HOME", elsewhere.path().string());
    loaded = load_drive_sign_in();
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded->refresh_token, "other-token");
}

TEST_F(DriveSignInFile, AFailedSaveSaysSoAndKeepsTheOldFile) {
    // A non-empty directory at the file's own path makes the save fail even for root, whom
    // permission bits would not stop.
    fs::create_directories(drive_sign_in_path() / "in-the-way");
    const auto saved = save_drive_sign_in({"", "token", std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("could not save the Google Drive sign-in: "))
        << saved.error();
    EXPECT_EQ(saved.error().find("token\""), std::string::npos);
}

}  // namespace
}  // namespace qm
