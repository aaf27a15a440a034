#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheFileWholeAndKeepsItsPermissions) {
    test::TempDir dir;
    const fs::path path = dir.path() / "list.json";
    ASSERT_TRUE(write_file_atomically(path, "first"));
    EXPECT_EQ(test::read_file(path), "first");

    chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_file_atomically(path, "second, and longer"));
    EXPECT_EQ(test::read_file(path), "second, and longer");
    EXPECT_EQ(permissions_of(path), 0600u);
    ASSERT_TRUE(write_file_atomically(path, ""));
    EXPECT_EQ(test::read_file(path), "");
    EXPECT_EQ(test::snapshot(dir.path()).size(), 1u);
}

TEST(AtomicWrite, AFailureLeavesWhatWasThere) {
    test::TempDir dir;
    // No folder to write the temporary file in.
    auto missing = write_file_atomically(dir.path() / "absent" / "list.json", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("cannot write ", 0), 0u) << missing.error();

    // The rename fails: a folder of that name is in the way, and stays.
    fs::create_directories(dir.path() / "taken");
    test::write_file(dir.path() / "taken" / "inside", "kept");
    EXPECT_FALSE(write_file_atomically(dir.path() / "taken", "x"));
    EXPECT_EQ(test::read_file(dir.path() / "taken" / "inside"), "kept");
    EXPECT_EQ(test::snapshot(dir.path()).size(), 2u);  // the folder and its file, no leftovers
}

}  // namespace
}  // namespace qm
