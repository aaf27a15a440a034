// Where the application keeps its files, and how book files are named,
// found and listed.
//
// The data folder is %APPDATA%\Brindlemoor (on Linux under $XDG_DATA_HOME or
// ~/.local/share), unless QUILLMARSH_DATA names another folder. Its books
// folder "Accounts" holds one "<name>.qmk" SQLite file per book. An older
// installation's data folder is taken over once, and book files an older
// release left directly in the data folder are moved into Accounts once per
// run. None of these operations fails: file-system errors are swallowed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One book file as the home screen lists it.
struct BookListEntry {
    std::filesystem::path path;
    std::string name;  // meta 'name'
    std::string pan;   // meta 'pan'; empty when the book has none
    bool operator==(const BookListEntry&) const = default;
};

inline constexpr const char* DATA_FOLDER_NAME = "Brindlemoor";
// Older data folder names, taken over in this order.
inline constexpr const char* LEGACY_DATA_FOLDER_NAMES[] = {"Corvalin", "Quillmarsh"};
inline constexpr const char* BOOKS_FOLDER_NAME = "Accounts";

// The data folder, created when missing: QUILLMARSH_DATA when set (read on
// every call), else the folder init_data_folder found on the first call of
// the run.
std::filesystem::path resolve_data_folder();

// The default data folder under base (the application-data folder): base /
// Brindlemoor. When that does not exist, the first older folder (Corvalin,
// then Quillmarsh) that is a directory is renamed to it; when that rename
// fails, the older folder itself is returned and nothing is created.
// resolve_data_folder runs it once per run with the platform's base.
std::filesystem::path init_data_folder(const std::filesystem::path& base);

// The books folder, data folder / Accounts, created when missing. Its first
// call of the run also moves older book files into it.
std::filesystem::path resolve_books_folder();

// Moves every file of `data` whose name ends (compared in lower case) with
// ".qmk", ".qmk-wal", ".qmk-shm" or ".qmk-journal" into `books`, keeping its
// name, unless something of that name is in `books` already (then the file
// stays where it is). Errors are ignored.
void move_legacy_book_files(const std::filesystem::path& data, const std::filesystem::path& books);

// The file name of a book: each character that is a Unicode letter or digit,
// "-" or a space is kept, every other one becomes "_", the result is trimmed
// and ".qmk" appended. So no name can reach outside the books folder.
std::string book_file_name(std::string_view name);

// resolve_books_folder() / book_file_name(name).
std::filesystem::path book_path_for_name(std::string_view name);

// The entries of the books folder whose extension is exactly "qmk" (case
// matters; ".qmk" alone has none), in ascending path order. Empty when the
// folder cannot be read.
std::vector<std::filesystem::path> list_book_paths();

// The books of list_book_paths that have a meta 'name', each opened
// read-only (nothing is written, the schema is not applied). Files that
// cannot be opened or read are skipped.
std::vector<BookListEntry> list_books();

}  // namespace qm
