/*
 * Reads a table of modules ordered from bottom to top, walks the tree and reports each quoted
 * include that runs from a lower module to a higher one. parse_layer_table builds the modules and
 * allowances, module_of turns a relative path into an index, and check_module_layers compares the
 * indices of both ends of an include, so the order of table.modules is the layering itself. A bad
 * table line ends the check at once with an error, while faults of the tree are collected, sorted
 * and returned together. Files are compared as '/'-separated texts relative to the root.
 */
#include "support/module_layers.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>
#include <utility>

namespace qm::test {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TABLE_NAME = "layers.txt";

// The result is a view into the caller's text and lives no longer than it. '\r' counts as blank so
// that CRLF files read like LF ones.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Blank text gives an empty vector, which the parser reports as a module without paths. A path in
// the table cannot contain a space.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// '*' matches any run of characters other than '/'; everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // The whole text has to be used up, so "a.h" does not match "a.hpp".
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        // Tries the shortest run first. The <= lets '*' take all that is left: "*" against "ab"
        // succeeds at skip 2, with both sides empty.
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (glob_matches(pattern.substr(1), text.substr(skip))) return true;
            if (skip < text.size() && text[skip] == '/') break;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() &&
           glob_matches(pattern.substr(1), text.substr(1));
}

// The slash stays in the prefix, so "db/" takes "db/x/y.h" but not "db2/x.h". A '*' in a folder
// path is an ordinary character.
bool path_matches(std::string_view path, std::string_view file) {
    if (path.ends_with('/')) return file.starts_with(path);
    return glob_matches(path, file);
}

std::unexpected<std::string> table_error(int line, std::string_view what) {
    return fail(fmt::format("{}:{}: {}", TABLE_NAME, line, what));
}

// The quoted includes of a file: (line, included text).
std::vector<std::pair<int, std::string>> quoted_includes(const fs::path& file) {
    std::vector<std::pair<int, std::string>> includes;
    // A file that cannot be opened gives no includes, as the first getline fails.
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // rest points into line, which the next getline overwrites, so the included text is copied
        // before it is stored. Lines are read without preprocessing: an include in an inactive #if
        // branch counts too.
        std::string_view rest = trim(line);
        if (!rest.starts_with('#')) continue;
        rest = trim(rest.substr(1));
        if (!rest.starts_with("include")) continue;
        rest = trim(rest.substr(7));
        if (!rest.starts_with('"')) continue;
        // The search starts past the opening quote: for "a/b.h" in quotes, end is 6 and the five
        // characters from 1 are kept.
        const size_t end = rest.find('"', 1);
        if (end == std::string_view::npos) continue;
        includes.emplace_back(number, std::string(rest.substr(1, end - 1)));
    }
    return includes;
}

// Works on the texts alone, without resolving links, and gives '/' on every platform, as the table
// writes its paths.
std::string relative_text(const fs::path& path, const fs::path& root) {
    return path.lexically_relative(root).generic_string();
}

}  // namespace

Result<LayerTable> parse_layer_table(std::string_view text) {
    LayerTable table;
    std::set<std::string> names;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without '\n' leaves the rest empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.starts_with('#')) continue;

        const size_t bar = line.find('|');
        // Tested before the module form because both contain '|'. A module line therefore cannot
        // begin with "allow ".
        if (line.starts_with("allow ")) {
            if (bar == std::string_view::npos || trim(line.substr(bar + 1)).empty())
                return table_error(number, "an allowed include needs its reason after '|'");
            // The prefix is 6 characters long and holds no '|', so bar is at least 6 and the
            // length cannot wrap. "allow a.h -> b.h | why" has bar 17 and gives "a.h -> b.h ".
            const std::string_view pair = line.substr(6, bar - 6);
            const size_t arrow = pair.find("->");
            const auto from =
                arrow == std::string_view::npos ? std::string_view{} : trim(pair.substr(0, arrow));
            const auto to =
                arrow == std::string_view::npos ? std::string_view{} : trim(pair.substr(arrow + 2));
            // A missing arrow leaves both sides empty, so this one test covers it as well.
            if (from.empty() || to.empty())
                return table_error(number,
                                   "an allowed include reads \"allow from -> to | reason\"");
            table.allowed.push_back({std::string(from), std::string(to),
                                     std::string(trim(line.substr(bar + 1))), number});
            continue;
        }

        // Without the npos guard, bar + 1 would wrap to 0 and restart the search. Only the first
        // two bars split the line; later ones belong to the purpose.
        const size_t second = bar == std::string_view::npos ? bar : line.find('|', bar + 1);
        if (second == std::string_view::npos)
            return table_error(number, "a module reads \"name | paths | what it is for\"");
        LayerModule module{std::string(trim(line.substr(0, bar))),
                           split_words(line.substr(bar + 1, second - bar - 1)),
                           std::string(trim(line.substr(second + 1))), number};
        if (module.name.empty() || module.paths.empty() || module.purpose.empty())
            return table_error(number, "a module needs a name, its paths and what it is for");
        if (!names.insert(module.name).second)
            return table_error(number, fmt::format("module {} is listed twice", module.name));
        table.modules.push_back(std::move(module));
    }
    return table;
}

int module_of(const LayerTable& table, std::string_view file) {
    int best = -1;
    size_t best_length = 0;
    for (size_t i = 0; i < table.modules.size(); ++i) {
        for (const std::string& path : table.modules[i].paths) {
            // The length is that of the path as written, so "db/date.h" beats "db/" in whichever
            // order they stand. On equal lengths the earlier module keeps the file.
            if (path.size() > best_length && path_matches(path, file)) {
                best = static_cast<int>(i);
                best_length = path.size();
            }
        }
    }
    return best;
}

Result<std::vector<std::string>> check_module_layers(const fs::path& root) {
    std::ifstream in(root / TABLE_NAME, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", (root / TABLE_NAME).string()));
    std::stringstream contents;
    contents << in.rdbuf();
    auto table = parse_layer_table(contents.str());
    if (!table) return fail(std::move(table).error());

    std::vector<fs::path> files;
    std::error_code error;
    // The error_code overloads report a failed listing through error, which is looked at once more
    // after the loop so that a partial list is never checked.
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The table itself needs no module; every other regular file does, whatever its extension.
        if (it->is_regular_file() && it->path() != root / TABLE_NAME) files.push_back(it->path());
    }
    if (error) return fail(fmt::format("cannot list {}: {}", root.string(), error.message()));
    std::sort(files.begin(), files.end());

    // The pointers go into table->allowed, which must not change from here on; used compares them
    // by address. If a pair is listed twice the later entry wins, and the earlier one is reported
    // as unneeded.
    std::map<std::pair<std::string, std::string>, const LayerAllowance*> allowed;
    for (const LayerAllowance& allowance : table->allowed) {
        allowed[{allowance.from, allowance.to}] = &allowance;
    }
    std::set<const LayerAllowance*> used;
    std::set<std::pair<size_t, size_t>> matched_paths;  // (module, path) that took a file

    // (file, line, text) so that the faults come out by file and line.
    std::vector<std::tuple<std::string, int, std::string>> faults;
    for (const fs::path& path : files) {
        const std::string file = relative_text(path, root);
        const int module = module_of(*table, file);
        if (module < 0) {
            // The 0 serves only for sorting. Without a module there is no index to compare, so the
            // file's includes are not read.
            faults.emplace_back(file, 0,
                                fmt::format("{}: belongs to no module of {}", file, TABLE_NAME));
            continue;
        }
        // Marks every path of the winning module that takes the file, not just the longest. A path
        // of another module that lost the file to a longer one gets no credit here.
        for (size_t p = 0; p < table->modules[module].paths.size(); ++p) {
            if (path_matches(table->modules[module].paths[p], file))
                matched_paths.insert({module, p});
        }
        for (const auto& [line, included] : quoted_includes(path)) {
            // Folds ".." away, as "ui/../db/x.h" would equal neither a table path nor an
            // allowance.
            fs::path target = (path.parent_path() / included).lexically_normal();
            if (!fs::is_regular_file(target)) target = (root / included).lexically_normal();
            if (!fs::is_regular_file(target)) continue;
            const std::string target_file = relative_text(target, root);
            const int target_module = module_of(*table, target_file);
            // Passes an include of the same module, of a lower one, and of a file without a module
            // (-1). From module 2, index 1 passes and index 3 goes on.
            if (target_module <= module) continue;
            // Reached only by upward includes, so an allowance for a downward one never enters
            // used and is reported below.
            if (auto it = allowed.find({file, target_file}); it != allowed.end()) {
                used.insert(it->second);
                continue;
            }
            faults.emplace_back(file, line,
                                fmt::format("{}:{}: {} includes {} of {}, which is above it", file,
                                            line, table->modules[module].name, target_file,
                                            table->modules[target_module].name));
        }
    }

    // A path that takes no file, or an allowance nothing needs, would let
    // the table drift from the tree unseen.
    for (size_t m = 0; m < table->modules.size(); ++m) {
        const LayerModule& module = table->modules[m];
        for (size_t p = 0; p < module.paths.size(); ++p) {
            if (matched_paths.contains({m, p})) continue;
            faults.emplace_back(
                std::string(TABLE_NAME), module.line,
                fmt::format("{}:{}: {} matches no file", TABLE_NAME, module.line, module.paths[p]));
        }
    }
    for (const LayerAllowance& allowance : table->allowed) {
        if (used.contains(&allowance)) continue;
        faults.emplace_back(
            std::string(TABLE_NAME), allowance.line,
            fmt::format("{}:{}: the allowed include {} -> {} does not run upward in the tree",
                        TABLE_NAME, allowance.line, allowance.from, allowance.to));
    }

    std::sort(faults.begin(), faults.end());
    std::vector<std::string> lines;
    for (auto& fault : faults) lines.push_back(std::move(std::get<2>(fault)));
    return lines;
}

}  // namespace qm::test
