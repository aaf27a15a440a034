/*
 * Checks how the list of merges is kept on disk: the exact JSON layout, the reading back, and what
 * survives damage or a failed write. Saving reports failure through its status, while loading has
 * no failure to report and gives whatever entries it can use. The tests work in temporary folders,
 * and the one for a full disk lowers a limit of the whole process for the length of a single save.
 * The last test covers the comparison of names.
 */
#include "merge/saved_merges.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/temp_data_folder.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Lets no file of this process grow beyond `bytes` while it lives, as a
// full disk would: writes past the limit fail with EFBIG instead of raising
// SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The old limit is fetched first, since it serves both as the starting point of the new
        // one and as what the destructor puts back.
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        // Only the soft limit changes. A lowered hard limit could not be raised again without
        // privileges, and the destructor would fail to restore it.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so the signal is still ignored for as long as
        // writes can run into the limit.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST(SavedMerges, WrittenInTheFileLayoutAndReadBack) {
    test::TempDataFolder data;
    const fs::path path = merges_file_path();
    EXPECT_EQ(path, data.path() / "merges.json");

    const std::vector<MergeEntry> merges = {{"Family", {"ABCPA1234F", "ABCPR5678K"}}, {"Solo", {}}};
    ASSERT_TRUE(save_merge_list(path, merges));
    EXPECT_EQ(test::read_file(path),
              "[\n"
              "  {\n"
              "    \"name\": \"Family\",\n"
              "    \"pans\": [\n"
              "      \"ABCPA1234F\",\n"
              "      \"ABCPR5678K\"\n"
              "    ]\n"
              "  },\n"
              "  {\n"
              "    \"name\": \"Solo\",\n"
              "    \"pans\": []\n"
              "  }\n"
              "]");
    EXPECT_EQ(load_merge_list(path), merges);

    // An empty list is written as an array too, so the file then exists and holds "[]".
    ASSERT_TRUE(save_merge_list(path, {}));
    EXPECT_EQ(test::read_file(path), "[]");
    EXPECT_EQ(load_merge_list(path), std::vector<MergeEntry>{});
}

TEST(SavedMerges, ReadingNeverFails) {
    struct Case {
        const char* label;
        // Kept apart from an empty string, which makes a file of zero bytes.
        std::optional<std::string> text;  // none: no file at all
        std::vector<MergeEntry> expected;
    };
    // In the last row an element goes as a whole when its name is not a string or its pans are
    // missing or no array. Within a good element only the bad pan goes: B loses the 7, keeps its
    // other pan, and its unknown key is ignored.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, {}},
        {"empty file", "", {}},
        {"not JSON", "merges", {}},
        {"cut short by a crash", "[\n  {\n    \"name\": \"Fam", {}},
        {"an object, not an array", R"({"name": "Family", "pans": []})", {}},
        {"bad elements skipped",
         R"([{"name": 5, "pans": []}, {"name": "A", "pans": "ABCPA1234F"}, {"pans": []}, 3,
             {"name": "B", "pans": ["ABCPA1234F", 7], "colour": "red"}])",
         {{"B", {"ABCPA1234F"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const fs::path path = dir.path() / "merges.json";
        if (c.text) test::write_file(path, *c.text);
        EXPECT_EQ(load_merge_list(path), c.expected);
    }
}

TEST(SavedMerges, ASaveThatFailsLeavesTheOldListInPlace) {
    test::TempDir dir;
    const fs::path path = dir.path() / "merges.json";
    const std::vector<MergeEntry> old_list = {{"Family", {"ABCPA1234F"}}};
    ASSERT_TRUE(save_merge_list(path, old_list));
    const std::string old_text = test::read_file(path);

    // The new list is larger than the disk allows: its write stops part-way,
    // before the new file could replace the old one.
    std::vector<MergeEntry> new_list(50, MergeEntry{"Another family", {"ABCPR5678K"}});
    // Declared outside the block so that the result outlives the limit; the checks then run with
    // the normal limit back in force.
    Status saved;
    {
        // The old text is 72 bytes, so the limit is 82, while fifty entries need about 3,900. Some
        // bytes can be written, but not all.
        FileSizeLimit full_disk(old_text.size() + 10);
        saved = save_merge_list(path, new_list);
    }
    ASSERT_FALSE(saved);
    // The message has to name the file that could not be saved.
    EXPECT_NE(saved.error().find(path.string()), std::string::npos) << saved.error();
    EXPECT_EQ(test::read_file(path), old_text);
    EXPECT_EQ(load_merge_list(path), old_list);
    // Nothing but the list itself is left in the folder.
    EXPECT_EQ(test::snapshot(dir.path()).size(), 1u);
}

TEST(SavedMerges, NamesCompareTrimmedWithoutLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Blanks and tabs count only inside a name, not at its ends. Letter case is ignored for ASCII
    // letters alone: É and é stay different.
    const Case cases[] = {
        {" Family ", "family", true},  {"FAMILY\t", "Family", true}, {"", "   ", true},
        {"Family", "Families", false}, {"Fam ily", "family", false}, {"É", "é", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(eq_trimmed_ignore_case(c.a, c.b), c.equal);
    }
}

}  // namespace
}  // namespace qm
