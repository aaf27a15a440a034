/*
 * Checks where books live on disk: how the data folder is chosen, how folders and book files from
 * older names are taken over, how a book's name becomes a file name, and which files are listed as
 * books. Each test builds a small folder tree, makes the call and compares the resulting entries,
 * often with their bytes. The choice of the default folder and the move of older files happen once
 * per process, so that behaviour is tested in a child process, while the other tests call the
 * underlying steps directly or set the environment variable.
 */
#include "db/book_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "db/database.h"
#include "support/book_builder.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, EnvironmentChoosesTheFolderOnEveryCall) {
    test::TempDir base;
    // A folder with an older name lies where the default lookup would find it. It must still be
    // there at the end, since a folder chosen by QUILLMARSH_DATA leaves no reason to take anything
    // over.
    fs::create_directories(base.path() / "Corvalin");
    test::ScopedEnv xdg("XDG_DATA_HOME", base.path().string());
    // "one/data" needs two levels created. The second pass then shows that the variable is read
    // again and the first answer is not kept.
    for (const char* sub : {"one/data", "two"}) {
        SCOPED_TRACE(sub);
        test::ScopedEnv chosen("QUILLMARSH_DATA", (base.path() / sub).string());
        EXPECT_EQ(resolve_data_folder(), base.path() / sub);
        EXPECT_TRUE(fs::is_directory(base.path() / sub));
        EXPECT_EQ(resolve_books_folder(), base.path() / sub / "Accounts");
        EXPECT_TRUE(fs::is_directory(base.path() / sub / "Accounts"));
    }
    EXPECT_TRUE(fs::exists(base.path() / "Corvalin"));
    EXPECT_FALSE(fs::exists(base.path() / "Brindlemoor"));
}

TEST(DataFolder, OlderDataFolderIsTakenOver) {
    // Each case lays out a base folder, runs the take-over once and lists everything left under
    // it, so a folder wrongly renamed or removed shows as clearly as a wrong result. The expected
    // entries are written in sorted order, as the snapshot gives them.
    struct Case {
        const char* what;
        std::vector<const char*> dirs;   // made under base
        std::vector<const char*> files;  // made under base
        bool dangling_target;            // Brindlemoor is a broken link: the rename fails
        const char* result;              // folder returned, under base
        std::vector<const char*> after;  // entries of base afterwards
    };
    const Case cases[] = {
        {"fresh machine", {}, {}, false, "Brindlemoor", {"Brindlemoor"}},
        {"first older name wins",
         {"Corvalin", "Quillmarsh"},
         {"Corvalin/settings.txt"},
         false,
         "Brindlemoor",
         {"Brindlemoor", "Brindlemoor/settings.txt", "Quillmarsh"}},
        {"second older name", {"Quillmarsh"}, {}, false, "Brindlemoor", {"Brindlemoor"}},
        {"a file is not a folder",
         {"Quillmarsh"},
         {"Corvalin"},
         false,
         "Brindlemoor",
         {"Brindlemoor", "Corvalin"}},
        {"taken over already",
         {"Brindlemoor", "Corvalin"},
         {},
         false,
         "Brindlemoor",
         {"Brindlemoor", "Corvalin"}},
        {"rename fails: the older folder serves",
         {"Corvalin"},
         {},
         true,
         "Corvalin",
         {"Brindlemoor", "Corvalin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir base;
        for (const char* d : c.dirs) fs::create_directories(base.path() / d);
        for (const char* f : c.files) test::write_file(base.path() / f, "x");
        // A broken link looks absent to a check that follows links, yet a directory cannot be
        // renamed onto it. That makes the rename fail without needing special permissions.
        if (c.dangling_target)
            fs::create_symlink(base.path() / "nowhere", base.path() / "Brindlemoor");
        // Called directly because resolve_data_folder keeps its first default answer for the whole
        // process, which would let just one of these cases take effect.
        EXPECT_EQ(init_data_folder(base.path()), base.path() / c.result);
        std::vector<std::string> after;
        for (const auto& [name, bytes] : test::snapshot(base.path())) after.push_back(name);
        EXPECT_EQ(after, std::vector<std::string>(c.after.begin(), c.after.end()));
    }
}

TEST(DataFolder, OlderBookFilesMoveIntoAccountsWithoutReplacingAny) {
    test::TempDir dir;
    const fs::path data = dir.path();
    const fs::path books = data / "Accounts";
    // The first six names are a book or one of SQLite's companion files, in mixed case, and must
    // move. "c.txt" and "c.qmk.bak" only resemble them and must stay.
    for (const char* name : {"a.qmk", "a.qmk-wal", "a.qmk-shm", "a.qmk-journal", "Old.QMK",
                             "b.Qmk-Journal", "c.txt", "c.qmk.bak", "x.qmk"}) {
        test::write_file(data / name, std::string("older ") + name);
    }
    // A folder stays where it is even when its name ends like a book's.
    fs::create_directories(data / "dir.qmk");
    test::write_file(books / "x.qmk", "kept");

    // The companions must travel with their database: SQLite looks for them beside it under the
    // same base name, and a write-ahead log can hold committed data that is not yet in the main
    // file.
    move_legacy_book_files(data, books);

    auto remaining = test::snapshot(data);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : remaining) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Accounts", "Accounts/Old.QMK", "Accounts/a.qmk", "Accounts/a.qmk-journal",
                         "Accounts/a.qmk-shm", "Accounts/a.qmk-wal", "Accounts/b.Qmk-Journal",
                         "Accounts/x.qmk", "c.qmk.bak", "c.txt", "dir.qmk", "x.qmk"}));
    // On a clash neither file is lost: the one already in Accounts keeps its content and the older
    // one stays where it was.
    EXPECT_EQ(remaining["Accounts/x.qmk"], "kept");
    EXPECT_EQ(remaining["x.qmk"], "older x.qmk");
    EXPECT_EQ(remaining["Accounts/a.qmk-wal"], "older a.qmk-wal");
}

TEST(DataFolder, BookFileNames) {
    // The names are std::string and not const char*, because one case holds a NUL that would cut a
    // C string short.
    struct Case {
        std::string name;
        std::string file;
    };
    // Letters and digits of any script, spaces and hyphens stay; any other character becomes one
    // underscore. The emoji is four bytes but gives a single "_", as does the lone invalid byte
    // 0xff. The NUL case passes length 5 to keep the "x" after the NUL.
    const Case cases[] = {
        {"Ravi & Sons", "Ravi _ Sons.qmk"},
        {"  Priya  ", "Priya.qmk"},
        {"   ", ".qmk"},
        {"a/b:c\\d", "a_b_c_d.qmk"},
        {"..", "__.qmk"},
        {"Anil-Kumar HUF 2", "Anil-Kumar HUF 2.qmk"},
        {"Zoë Ⅻ ½ ٣", "Zoë Ⅻ ½ ٣.qmk"},
        {"राम", "राम.qmk"},
        {"tab\there", "tab_here.qmk"},
        {"emoji 📈", "emoji _.qmk"},
        {std::string("bad\xff byte"), "bad_ byte.qmk"},
        {std::string("nul\0x", 5), "nul_x.qmk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(book_file_name(c.name), c.file);
    }
    test::TempDataFolder data;
    // The two slashes and two dots become four underscores, so the name stays a single file inside
    // Accounts and cannot climb out of it.
    EXPECT_EQ(book_path_for_name("a/../b"), data.accounts() / "a____b.qmk");
}

TEST(DataFolder, ListingTakesExactQmkFilesThatAreBooks) {
    test::TempDataFolder data;
    test::make_book(test::book_request("Zed", false, "ZZZZZ9999Z"));
    test::make_book(test::book_request("Amit", true, ""));
    // The stem itself has a dot, so only the last extension may count.
    test::write_older_book(data.accounts() / "c.b.qmk", {.name = "No Pan"});
    {
        Database db = test::open_raw(data.accounts() / "c.b.qmk");
        test::run_sql(db, "DELETE FROM meta WHERE key='pan'");
    }
    // Has the right extension but is no database: it belongs in the list of paths and not in the
    // list of books.
    test::write_file(data.accounts() / "garbage.qmk", std::string(2048, 'g'));
    {
        // A real database with a mode but no name, which list_books also leaves out.
        Database db = test::open_raw(data.accounts() / "nameless.qmk");
        test::run_sql(db,
                      "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                      "INSERT INTO meta VALUES('mode','TRADER')");
    }
    // None of these has exactly the extension ".qmk". The first is a hidden file with no extension
    // at all, and "x.QMK" fails on case, although the move of older files ignores case.
    for (const char* other : {".qmk", "x.QMK", "y.qmk-wal", "z.qmkx"}) {
        test::write_file(data.accounts() / other, "");
    }
    auto before = test::snapshot(data.path());

    const fs::path a = data.accounts();
    // Paths come in byte order, so capitals precede small letters and "Zed" stands before "c.b".
    EXPECT_EQ(list_book_paths(),
              (std::vector<fs::path>{a / "Amit.qmk", a / "Zed.qmk", a / "c.b.qmk",
                                     a / "garbage.qmk", a / "nameless.qmk"}));
    // The name comes from the settings and not from the file, and a missing pan row is listed as
    // an empty text.
    EXPECT_EQ(list_books(), (std::vector<BookListEntry>{{a / "Amit.qmk", "Amit", ""},
                                                        {a / "Zed.qmk", "Zed", "ZZZZZ9999Z"},
                                                        {a / "c.b.qmk", "No Pan", ""}}));
    // Listing reads only.
    EXPECT_EQ(test::snapshot(data.path()), before);
}

// The once-per-run steps hold for the whole process, so they run in a fresh
// child process of their own.
int check_once_per_run() {
    // The count becomes the child's exit code, so zero means that each check held. A local helper
    // is used because a gtest failure recorded in the child would not reach the parent; it prints
    // the reason and carries on.
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::cerr << "failed: " << what << "\n";
            ++failures;
        }
    };
    test::TempDir first;
    test::TempDir second;
    fs::create_directories(first.path() / "Quillmarsh");
    test::write_file(first.path() / "Quillmarsh" / "Old.qmk", "older book");
    fs::create_directories(second.path() / "Corvalin");
    // This variable would take precedence over XDG_DATA_HOME and skip the take-over being tested.
    unsetenv("QUILLMARSH_DATA");
    setenv("XDG_DATA_HOME", first.path().c_str(), 1);

    const fs::path data = first.path() / "Brindlemoor";
    expect(resolve_data_folder() == data, "first call takes over the older folder");
    expect(!fs::exists(first.path() / "Quillmarsh"), "older folder renamed");
    // The second base has an older folder of its own. If the lookup ran again, the answer would
    // change and "Corvalin" would be renamed.
    setenv("XDG_DATA_HOME", second.path().c_str(), 1);
    expect(resolve_data_folder() == data, "later calls keep the first answer");
    expect(fs::exists(second.path() / "Corvalin"), "no second take-over");

    expect(resolve_books_folder() == data / "Accounts", "books folder");
    expect(fs::exists(data / "Accounts" / "Old.qmk"), "older book file moved on first call");
    // Placed after the first call has moved "Old.qmk", so only a repeated move would pick it up.
    test::write_file(data / "Late.qmk", "later");
    resolve_books_folder();
    expect(fs::exists(data / "Late.qmk"), "moved once per run only");
    return failures;
}

TEST(DataFolder, TakeOverAndMoveRunOncePerRun) {
    // This style starts the test program anew for the child instead of just forking it, so the
    // once-per-run state is fresh even if earlier tests have already set it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check_once_per_run()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qm
