#include "merge/saved_merges.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "db/book_files.h"
#include "platform/atomic_write.h"
#include "text/text.h"

namespace qm {

namespace fs = std::filesystem;

std::optional<MergeEntry> parse_merge_entry(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto name = value.find("name");
    const auto pans = value.find("pans");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    if (pans == value.end() || !pans->is_array()) return std::nullopt;
    MergeEntry entry;
    entry.name = name->get<std::string>();
    for (const auto& pan : *pans) {
        if (pan.is_string()) entry.pans.push_back(pan.get<std::string>());
    }
    return entry;
}

fs::path merges_file_path() { return resolve_data_folder() / "merges.json"; }

std::vector<MergeEntry> load_merge_list(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    // Parsing without exceptions: a damaged file gives a discarded value.
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return {};
    std::vector<MergeEntry> merges;
    for (const auto& element : parsed) {
        if (auto entry = parse_merge_entry(element)) merges.push_back(std::move(*entry));
    }
    return merges;
}

std::string merge_list_text(std::span<const MergeEntry> merges) {
    // ordered_json keeps "name" before "pans" whatever the key order rules.
    auto list = nlohmann::ordered_json::array();
    for (const MergeEntry& merge : merges) {
        nlohmann::ordered_json entry;
        entry["name"] = merge.name;
        entry["pans"] = merge.pans;
        list.push_back(std::move(entry));
    }
    // Text that is not UTF-8 would make dump throw; it is written with
    // replacement characters instead.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status save_merge_list(const fs::path& path, std::span<const MergeEntry> merges) {
    return write_file_atomically(path, merge_list_text(merges));
}

bool eq_trimmed_ignore_case(std::string_view a, std::string_view b) {
    return iequals_ascii(trim(a), trim(b));
}

}  // namespace qm
