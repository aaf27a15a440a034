/*
 * Turns the JSON file of saved merges into a list and back. Both ways of reading share
 * read_merge_list_to_change, which filters the array through parse_merge_entry; load_merge_list
 * merely drops its error. A change must therefore start from read_merge_list_to_change and call
 * save_merge_list only when that succeeded. The list is all that is written back, so elements
 * skipped and members ignored on reading are gone from the file after the next save.
 */
#include "merge/saved_merges.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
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
    // An element that is not a string is dropped without refusing the entry: ["X", 5, "Y"] gives X
    // and Y, and an empty array gives an entry without PANs.
    for (const auto& pan : *pans) {
        if (pan.is_string()) entry.pans.push_back(pan.get<std::string>());
    }
    return entry;
}

fs::path merges_file_path() { return resolve_data_folder() / "merges.json"; }

std::vector<MergeEntry> load_merge_list(const fs::path& path) {
    return read_merge_list_to_change(path).value_or(std::vector<MergeEntry>{});
}

Result<std::vector<MergeEntry>> read_merge_list_to_change(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing file can set error as well, so this test must come before the one on error;
    // otherwise a first save could fail for want of a file.
    if (status.type() == fs::file_type::not_found) return std::vector<MergeEntry>{};
    if (error) return std::unexpected(error.message());
    // On POSIX systems a folder can be opened for reading and fails only at the read, so it is
    // refused here with a clear reason.
    if (fs::is_directory(status)) return std::unexpected(std::string("it is a folder"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("the file cannot be read"));
    // An empty file is an error, unlike a missing one: a list without merges is stored as "[]",
    // never as no text.
    if (text.view().empty()) return std::unexpected(std::string("the file is empty"));
    // The library throws for more than bad syntax: a number beyond a
    // double ("1e400") is an out_of_range, anywhere in the file, also in a
    // member nothing reads. Every one of its exceptions is a damaged file.
    try {
        const nlohmann::json parsed = nlohmann::json::parse(text.view());
        if (!parsed.is_array()) return std::unexpected(std::string("not a JSON array"));
        std::vector<MergeEntry> merges;
        for (const auto& element : parsed) {
            if (auto entry = parse_merge_entry(element)) merges.push_back(std::move(*entry));
        }
        return merges;
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected(fmt::format("not valid JSON at byte {}", e.byte));
    } catch (const nlohmann::json::out_of_range&) {
        return std::unexpected(std::string("a number is out of range"));
    } catch (const nlohmann::json::exception&) {
        // The two handlers above catch types derived from this one, so it has to stay last.
        return std::unexpected(std::string("not valid JSON"));
    }
}

std::string merge_list_text(std::span<const MergeEntry> merges) {
    // ordered_json keeps "name" before "pans" whatever the key order rules.
    auto list = nlohmann::ordered_json::array();
    for (const MergeEntry& merge : merges) {
        nlohmann::ordered_json entry;
        entry["name"] = merge.name;
        // An empty vector becomes [], not null, so parse_merge_entry accepts the entry when it is
        // read back.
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

// Blanks inside the text still count, so " Ab c" equals "AB C " but not "ABC".
bool eq_trimmed_ignore_case(std::string_view a, std::string_view b) {
    return iequals_ascii(trim(a), trim(b));
}

}  // namespace qm
