// The merges the user has saved: merges.json in the data folder, a JSON
// array of {"name", "pans"} objects read and written whole. Reading for
// display never fails (a missing or damaged file holds no merges); reading
// before a change tells a damaged file apart, so that a change never
// writes an empty list over merges it could not read. Writing replaces the
// file in one step, so a failed write leaves the previous list in place.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qm {

// One saved merge: its name and the PANs of its member books.
struct MergeEntry {
    std::string name;
    std::vector<std::string> pans;
    bool operator==(const MergeEntry&) const = default;
};

// The entry a JSON value holds: an object whose "name" is a string and
// whose "pans" is an array, of which only the string elements are kept, in
// order. Anything else gives none; other members are ignored.
std::optional<MergeEntry> parse_merge_entry(const nlohmann::json& value);

// The data folder / "merges.json".
std::filesystem::path merges_file_path();

// The merges of the file, in file order; elements parse_merge_entry refuses
// are skipped. A missing or unreadable file, text that is not JSON, or JSON
// that is not an array gives an empty list.
std::vector<MergeEntry> load_merge_list(const std::filesystem::path& path);

// The merges of the file as load_merge_list reads them, for a change that
// writes the list back: a missing file is an empty list, but a file that
// exists and cannot be read, is not JSON or is not an array fails with the
// reason ("not valid JSON at byte 12", "not a JSON array", the system's
// text), so that nothing is written over it.
Result<std::vector<MergeEntry>> read_merge_list_to_change(const std::filesystem::path& path);

// The file text of a list: pretty-printed with two-space indents, keys
// "name" then "pans", no newline after the last bracket; "[]" when empty.
std::string merge_list_text(std::span<const MergeEntry> merges);

// Writes merge_list_text(merges) over the file (see write_file_atomically).
// Fails with the file system's error text, and the old file stays.
Status save_merge_list(const std::filesystem::path& path, std::span<const MergeEntry> merges);

// True when a and b, trimmed of white space at both ends, are equal byte
// for byte with ASCII letters compared without regard to case.
bool eq_trimmed_ignore_case(std::string_view a, std::string_view b);

}  // namespace qm
