/*
 * Checks the rule that source files include only downward through the modules listed in
 * layers.txt, first on the real source tree and then on small trees written for each case. The
 * table is read from the top as the bottom layer, so a module may include itself and the modules
 * listed before it. SmallTree writes a table and files to a temporary folder and runs the checker
 * over them, giving its faults as lines of text. The last two tests call the table parser and the
 * module lookup directly, without any files.
 */
#include "support/module_layers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_data_folder.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view SMALL_TABLE =
    "# bottom first\n"
    "text   | text/             | text helpers\n"
    "store  | store/            | the store\n"
    "entry  | store/entry.*     | the entry, above the store\n"
    "ui     | ui/ app.h         | the pixels\n";

// A small tree of its own below a temporary folder.
class SmallTree {
  public:
    // The table lies inside the tree it describes, yet it needs no module itself: the clean tree
    // below gives no faults.
    explicit SmallTree(std::string_view table) { write("layers.txt", table); }
    void write(const std::string& file, std::string_view text) { write_file(root() / file, text); }
    fs::path root() const { return folder_.path() / "src"; }
    std::vector<std::string> check() const {
        auto faults = check_module_layers(root());
        // A fatal ASSERT cannot be used in a function that returns a value. The test is marked as
        // failed here, and the empty list only lets it run on, so a checker error cannot pass for
        // a clean tree.
        EXPECT_TRUE(faults) << faults.error();
        return faults ? *faults : std::vector<std::string>{};
    }

  private:
    TempDir folder_;
};

TEST(ModuleLayers, TheSourceTreeDependsOneWay) {
    auto faults = check_module_layers(fs::path(QM_SOURCE_DIR) / "src");
    ASSERT_TRUE(faults) << faults.error();
    std::string lines;
    // Joined into one text so that a failure shows all faults at once.
    for (const std::string& fault : *faults) lines += fault + "\n";
    EXPECT_TRUE(faults->empty()) << "includes that run upward, or a table out of step:\n" << lines;
}

TEST(ModuleLayers, APlantedUpwardIncludeIsNamedWithItsFileLineAndBothModules) {
    SmallTree tree(SMALL_TABLE);
    tree.write("text/text.h", "#pragma once\n");
    tree.write("store/book.h", "#pragma once\n#include \"text/text.h\"\n");
    tree.write("store/entry.cpp", "#include \"store/book.h\"\n#include <vector>\n");
    // "generated.h" is not in the tree and <vector> is in angle brackets; neither counts as a
    // fault.
    tree.write("ui/page.cpp", "#include \"store/entry.cpp\"\n#include \"generated.h\"\n");
    tree.write("app.h", "#include \"ui/page.cpp\"\n");
    EXPECT_THAT(tree.check(), IsEmpty());

    // Upward from the store into the entry above it, spelled with blanks,
    // and from the text helpers, by a path beside the file.
    tree.write("store/book.h",
               "#pragma once\n#include \"text/text.h\"\n  #  include \"store/entry.cpp\"\n");
    // The path is resolved from the folder of the including file: from text/, "../ui/page.cpp" is
    // ui/page.cpp.
    tree.write("text/more.h", "// helpers\n\n#include \"../ui/page.cpp\"\n");
    EXPECT_THAT(
        tree.check(),
        ElementsAre("store/book.h:3: store includes store/entry.cpp of entry, which is above it",
                    "text/more.h:3: text includes ui/page.cpp of ui, which is above it"));
}

TEST(ModuleLayers, AnAllowanceLetsOneIncludeThroughAndMustStayNeeded) {
    std::string table(SMALL_TABLE);
    table += "allow store/book.h -> ui/page.h | the store's test hook\n";
    table += "allow text/text.h -> ui/page.h | not needed any more\n";
    SmallTree tree(table);
    tree.write("text/text.h", "#pragma once\n");
    tree.write("store/book.h", "#include \"ui/page.h\"\n");
    // The same include as in store/book.h, but the allowance holds for its one named pair of
    // files, so this one is still a fault.
    tree.write("store/other.h", "#include \"ui/page.h\"\n");
    tree.write("store/entry.h", "#pragma once\n");
    tree.write("ui/page.h", "#pragma once\n");
    tree.write("app.h", "#pragma once\n");
    // The order counts as well: the faults are expected sorted by their text, so layers.txt comes
    // before store/.
    EXPECT_THAT(tree.check(),
                ElementsAre("layers.txt:7: the allowed include text/text.h -> ui/page.h does not "
                            "run upward in the tree",
                            "store/other.h:1: store includes ui/page.h of ui, which is above it"));
}

TEST(ModuleLayers, EveryFileHasAModuleAndEveryPathAFile) {
    SmallTree tree(SMALL_TABLE);
    tree.write("text/text.h", "#pragma once\n");
    tree.write("store/book.h", "#pragma once\n");
    tree.write("ui/page.h", "#pragma once\n");
    tree.write("stray.cpp", "int x;\n");
    // A path without a closing slash means that one file at the root, so app.h does not take in
    // apps/app.h.
    tree.write("apps/app.h", "#pragma once\n");
    EXPECT_THAT(tree.check(), ElementsAre("apps/app.h: belongs to no module of layers.txt",
                                          "layers.txt:4: store/entry.* matches no file",
                                          "layers.txt:5: app.h matches no file",
                                          "stray.cpp: belongs to no module of layers.txt"));
}

TEST(ModuleLayers, TheLongestMatchingPathGivesTheModule) {
    auto table = parse_layer_table(SMALL_TABLE);
    ASSERT_TRUE(table) << table.error();
    // store/entry.h fits both store/ and the longer store/entry.*, and the longer one wins. The
    // pattern needs the dot right after entry, so store/entry/x.h and store/entry_x.h fall back to
    // store.
    const struct {
        const char* file;
        const char* module;
    } cases[] = {
        {"store/book.cpp", "store"},  {"store/entry.h", "entry"},   {"store/entry.cpp", "entry"},
        {"store/entry/x.h", "store"}, {"store/entry_x.h", "store"}, {"app.h", "ui"},
        {"ui/pages/p.cpp", "ui"},     {"text/a/b/c.h", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int module = module_of(*table, c.file);
        // The result is an index into the modules, or -1 for no match, so it has to be checked
        // before it is used below.
        ASSERT_GE(module, 0);
        EXPECT_EQ(table->modules[module].name, c.module);
    }
    EXPECT_EQ(module_of(*table, "apps/app.h"), -1);
    EXPECT_EQ(module_of(*table, "app.hpp"), -1);
}

TEST(ModuleLayers, AMalformedTableNamesItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"text | text/\n", "layers.txt:1: a module reads \"name | paths | what it is for\""},
        {"# c\n\ntext | | helpers\n",
         "layers.txt:3: a module needs a name, its paths and what it is for"},
        {"text | text/ | a\ntext | more/ | b\n", "layers.txt:2: module text is listed twice"},
        {"allow a.h -> b.h\n", "layers.txt:1: an allowed include needs its reason after '|'"},
        {"allow a.h b.h | why\n",
         "layers.txt:1: an allowed include reads \"allow from -> to | reason\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto table = parse_layer_table(c.text);
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error(), c.error);
    }
}

}  // namespace
}  // namespace qm::test
