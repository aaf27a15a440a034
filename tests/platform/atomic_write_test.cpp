/*
 * Runs write_file_atomically on real files and checks what is left on disk: contents, permission
 * bits and the number of entries in the folder. Each test works in a TempDir of its own, so a
 * snapshot count covers only what that test made. The clean-up of leftovers is tested with
 * hand-made temporary names that carry the id of either an ended process or the running test.
 */
#include "platform/atomic_write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask drops the file-type bits: a regular file's raw 0100600 becomes 0600.
    return st.st_mode & 07777;
}

TEST(AtomicWrite, ReplacesTheFileWholeAndKeepsItsPermissions) {
    test::TempDir dir;
    const fs::path path = dir.path() / "list.json";
    ASSERT_TRUE(write_file_atomically(path, "first"));
    EXPECT_EQ(test::read_file(path), "first");

    // The mode changes between two writes, so the replacement has to take it over from the old
    // file.
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_file_atomically(path, "second, and longer"));
    EXPECT_EQ(test::read_file(path), "second, and longer");
    EXPECT_EQ(permissions_of(path), 0600u);
    ASSERT_TRUE(write_file_atomically(path, ""));
    EXPECT_EQ(test::read_file(path), "");
    // Three writes must leave one entry; a forgotten temporary would make it two.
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

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Until it is reaped, the child is a zombie whose id still counts as an existing process.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(AtomicWrite, TheNextWriteRemovesTheTemporariesOfAKilledWriter) {
    test::TempDir dir;
    const pid_t gone = ended_process();
    const fs::path settings = dir.path() / "settings.txt";
    const fs::path stale = dir.path() / fmt::format("settings.txt.tmp-{}-0-0", gone);
    const fs::path stale_merges = dir.path() / fmt::format("merges.json.tmp-{}-3-1", gone);
    // Same target and same form of name as the stale one, so only the process id can tell them
    // apart.
    const fs::path ours = dir.path() / fmt::format("settings.txt.tmp-{}-9-0", getpid());
    const fs::path unrelated = dir.path() / "settings.txt.tmp-notes";
    for (const fs::path& file : {stale, stale_merges, ours, unrelated}) {
        test::write_file(file, "half a write");
    }
    ASSERT_TRUE(write_file_atomically(settings, "theme=dark\n"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(stale_merges)) << "another file's temporaries wait for its write";
    EXPECT_TRUE(fs::exists(ours)) << "a write of this process may be under way";
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_EQ(test::read_file(settings), "theme=dark\n");

    ASSERT_TRUE(write_file_atomically(dir.path() / "merges.json", "[]"));
    EXPECT_FALSE(fs::exists(stale_merges));
}

}  // namespace
}  // namespace qm
