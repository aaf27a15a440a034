// The check that keeps the modules of src/ depending one way: it reads the
// layer table (src/layers.txt), gives every file of the tree its module and
// reads every #include "..." of the tree. An include of a module listed
// later in the table (higher up) than the including file's own is a fault,
// unless the table allows that one include, file to file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qm::test {

// One line of the table: a module, the paths that make it up, what it is
// for. A path ending in '/' is a folder with everything below it; any other
// path is a file pattern in which '*' stands for any run of characters
// other than '/'.
struct LayerModule {
    std::string name;
    std::vector<std::string> paths;
    std::string purpose;
    int line = 0;  // of the table, from 1
};

// An include allowed to run upward, with its reason.
struct LayerAllowance {
    std::string from;  // the including file, relative to the tree
    std::string to;    // the included file, relative to the tree
    std::string reason;
    int line = 0;
};

struct LayerTable {
    std::vector<LayerModule> modules;  // bottom first
    std::vector<LayerAllowance> allowed;
};

// Reads the table's text: '#' starts a comment line, blank lines are
// skipped, "name | paths | purpose" gives a module and "allow from -> to |
// reason" an allowance. Fails with "layers.txt:{line}: {what is wrong}"
// for a line of neither form, a module without paths or purpose, a name
// given twice, or an allowance without its reason.
Result<LayerTable> parse_layer_table(std::string_view text);

// The index in table.modules of the module a file (relative to the tree,
// '/' separated) belongs to: the module of the longest path that matches
// it; -1 when none does.
int module_of(const LayerTable& table, std::string_view file);

// Checks the tree below root against root/layers.txt. Returns one line per
// fault, sorted by file and line, none when the tree depends one way:
//   "{file}:{line}: {module} includes {included file} of {module}, which is above it"
//   "{file}: belongs to no module of layers.txt"
//   "layers.txt:{line}: {path} matches no file"
//   "layers.txt:{line}: the allowed include {from} -> {to} is not in the tree"
// An included file is looked for beside the including file, then from the
// root; one found in neither (a system or generated header) is not checked.
// Fails with the table's error or when root/layers.txt cannot be read.
Result<std::vector<std::string>> check_module_layers(const std::filesystem::path& root);

}  // namespace qm::test
